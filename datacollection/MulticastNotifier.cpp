#include "MulticastNotifier.h"

void TNewHostNotifier::Notify(TObject *Sender, TCustomHostInfo *HostInfo)
{
    try {
        TMulticastNotifier::Notify(Sender, HostInfo);
    } catch (...) {
        // A failing listener must not stop the load that announces the host;
        // the listeners after it miss this host.
    }
}

void TTraceTimerFiredNotifier::Notify(TCustomDataCollector *DataCollector, bool &DoTrace)
{
    CallHandlers([&](const TMethodRef &handler) {
        handler.Invoke<TCustomDataCollector *, bool &>(DataCollector, DoTrace);
        return DoTrace;
    });
}
