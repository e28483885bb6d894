#pragma once

// The message of the error a piece of test code raises, so that a test can
// compare it with the expected text.

#include "Exceptions.h"
#include "StreamUtils.h"

#include <QString>

#include <utility>

// The message of the E that `f` raises, or `none` when it raises none.
template <class E, class F>
QString CaughtMessage(F &&f, const QString &none)
{
    try {
        std::forward<F>(f)();
    } catch (const E &e) {
        return e.Message();
    }
    return none;
}

// The message of the ECorruptSaveFileError that `f` raises.
template <class F>
QString CorruptMessage(F &&f)
{
    return CaughtMessage<ECorruptSaveFileError>(std::forward<F>(f), QStringLiteral("<no ECorruptSaveFileError>"));
}

// The message of the Exception that `f` raises.
template <class F>
QString ErrorMessage(F &&f)
{
    return CaughtMessage<Exception>(std::forward<F>(f), QStringLiteral("<no error>"));
}
