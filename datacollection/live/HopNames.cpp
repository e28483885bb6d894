/*
 * Cancels each pending reverse lookup, oldest first: its Cancel runs if set, and a nonzero result
 * raises before that entry is erased.
 */
#include "HopNames.h"

#include "Exceptions.h"

void THopNames::CancelLookups()
{
    while (!FPendingLookups.empty()) {
        const std::unique_ptr<THostLookup> &lookup = FPendingLookups.front();
        if (lookup->Cancel) {
            const int error = lookup->Cancel();
            if (error != 0)
                throw Exception(QStringLiteral("WSA Error %1").arg(error));
        }
        FPendingLookups.erase(FPendingLookups.begin());
    }
}
