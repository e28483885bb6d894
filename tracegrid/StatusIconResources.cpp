#include "StatusIcons.h"

#include <QFile>

// Apart from the rest of the status images so that the program that draws
// them builds without them.
static void InitStatusIconResources()
{
    Q_INIT_RESOURCE(StatusIcons);
}

const TAggImageDictionary &TAggImageDictionary::Instance()
{
    static const std::unique_ptr<TAggImageDictionary> instance = [] {
        InitStatusIconResources();
        return Load([](const QString &name) {
            // Resource names are looked up in lower case.
            QFile file(QStringLiteral(":/tracegrid/") + name.toLower() + QStringLiteral(".png"));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        });
    }();
    return *instance;
}
