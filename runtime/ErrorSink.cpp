#include "ErrorSink.h"

#include "Exceptions.h"

#include <QByteArray>

#include <cstdio>
#include <mutex>

namespace {

struct TSinkSlot
{
    std::mutex Lock;
    TErrorSink Sink;
};

TSinkSlot &Slot()
{
    static TSinkSlot slot;
    return slot;
}

} // namespace

void WriteErrorToStderr(const QString &message) noexcept
{
    try {
        QString text = message;
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        if (!text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        const QByteArray bytes = text.toLocal8Bit();
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
        std::fflush(stderr);
    } catch (...) {
    }
}

TErrorSink SetErrorSink(TErrorSink sink)
{
    TSinkSlot &slot = Slot();
    std::lock_guard lock(slot.Lock);
    TErrorSink previous = std::move(slot.Sink);
    slot.Sink = std::move(sink);
    return previous;
}

void HandleException(std::exception_ptr error) noexcept
{
    QString message;
    try {
        message = ExceptionMessage(error);
        TErrorSink sink;
        {
            // A copy, called outside the lock: the sink may run an event loop
            // (a message box) in which another error arrives.
            TSinkSlot &slot = Slot();
            std::lock_guard lock(slot.Lock);
            sink = slot.Sink;
        }
        if (sink)
            sink(message);
        else
            WriteErrorToStderr(message);
    } catch (...) {
        WriteErrorToStderr(message);
        try {
            WriteErrorToStderr(
                QStringLiteral("Error handler failed: %1").arg(ExceptionMessage(std::current_exception())));
        } catch (...) {
        }
    }
}
