#include "ErrorSink.h"

#include "Exceptions.h"
#include "TextEscape.h"

#include <QByteArray>
#include <QStringList>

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
        // A message made for a dialog breaks its lines with CR LF or a bare
        // CR, which a terminal would use to overwrite the line; every other
        // control character (of a name read from a file) is shown escaped.
        QStringList lines = SplitLines(message);
        if (lines.size() > 1 && lines.constLast().isEmpty())
            lines.removeLast();
        QString text;
        for (const QString &line : lines)
            text += EscapeControls(line) + QLatin1Char('\n');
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
