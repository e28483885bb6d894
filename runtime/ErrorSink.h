#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <utility>

// The process's one error sink. No exception may leave a Qt slot, event
// handler or posted call: each of them runs its work through Guarded(), which
// hands any error's message to the sink. The desktop program installs a
// message box, the command-line program stderr, tests a recorder. With no
// sink installed the message is written to stderr.

using TErrorSink = std::function<void(const QString &message)>;

// Installs the sink and returns the previous one. An empty sink restores the
// default (stderr).
TErrorSink SetErrorSink(TErrorSink sink);

// Hands the message of `error` to the sink. Never throws: an error raised by
// the sink itself is written to stderr together with the message.
void HandleException(std::exception_ptr error) noexcept;

// Writes `message` to stderr as one or more lines (CR LF and bare CR become
// line breaks); other control characters are written escaped ("\x1b").
// Never throws.
void WriteErrorToStderr(const QString &message) noexcept;

// Runs `work`; any error it raises goes to HandleException. Returns false when
// the work ended by an error.
template <class F>
bool Guarded(F &&work) noexcept
{
    try {
        std::forward<F>(work)();
        return true;
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}
