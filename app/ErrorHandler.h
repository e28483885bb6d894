#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <utility>

// The application's one error handler. No exception may leave a Qt slot, event
// handler or posted call: each of them runs its work through Guarded(), which
// hands any error's message to the error sink. The program's sink shows the
// message in a message box (through UserDialogs()) and the window stays usable.

using TErrorSink = std::function<void(const QString &message)>;

// Installs the sink and returns the previous one. An empty sink restores the
// default: a message box captioned with the application name.
TErrorSink SetErrorSink(TErrorSink sink);

// Hands the message of `error` to the sink. Never throws: an error raised by
// the sink itself is written to stderr.
void HandleException(std::exception_ptr error) noexcept;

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
