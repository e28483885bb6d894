#include "DataTypes.h"

const QString ProductName = QStringLiteral("Trevalon");
