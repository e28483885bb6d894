#include "ErrorHandler.h"

#include "Exceptions.h"
#include "UserDialogs.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>

namespace {

void ShowErrorBox(const QString &message)
{
    UserDialogs().ShowError(QApplication::activeWindow(), QCoreApplication::applicationName(),
                            message);
}

TErrorSink &SinkSlot()
{
    static TErrorSink sink;
    return sink;
}

void WriteToStderr(const QString &text) noexcept
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fprintf(stderr, "%s\n", bytes.constData());
}

} // namespace

TErrorSink SetErrorSink(TErrorSink sink)
{
    TErrorSink previous = std::move(SinkSlot());
    SinkSlot() = std::move(sink);
    return previous;
}

void HandleException(std::exception_ptr error) noexcept
{
    QString message;
    try {
        message = ExceptionMessage(error);
        if (SinkSlot())
            SinkSlot()(message);
        else
            ShowErrorBox(message);
    } catch (...) {
        try {
            WriteToStderr(message);
            WriteToStderr(QStringLiteral("Error handler failed: %1")
                              .arg(ExceptionMessage(std::current_exception())));
        } catch (...) {
        }
    }
}
