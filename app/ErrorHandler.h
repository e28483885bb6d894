#pragma once

#include "ErrorSink.h"

// The desktop program's error sink. Errors of slots, event handlers and
// posted messages reach the runtime's one sink (ErrorSink.h) through
// Guarded(); the desktop shows them in a message box (through UserDialogs())
// captioned with the application name, and the window stays usable.

// Installs the message box as the process's error sink; returns the previous
// sink.
TErrorSink InstallMessageBoxErrorSink();
