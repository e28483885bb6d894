/*
 * Gives the list-backed log its ReplaceLast; on an empty list the line is appended instead.
 */
#include "StatusLog.h"

void TStringListLog::ReplaceLast(const QString &Line)
{
    if (FLines.isEmpty())
        FLines.append(Line);
    else
        FLines.last() = Line;
}
