#include "DataTypes.h"

#include "DayCount.h"

#include <cmath>

const QString ProductName = QStringLiteral("Trevalon");

QString TimeStampedID(const char *prefix, quint32 identity)
{
    const double now = DayCount::Now();
    const double fraction = now - std::floor(now);
    const auto second = static_cast<quint32>(fraction * 2147483647.0);
    return QStringLiteral("%1-%2-%3")
        .arg(QLatin1String(prefix))
        .arg(identity, 8, 16, QLatin1Char('0'))
        .arg(second, 8, 16, QLatin1Char('0'))
        .toUpper();
}
