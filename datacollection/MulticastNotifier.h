#pragma once

// The typed notifiers of the data model.

#include "EventMulticaster.h"

#include <QString>
#include <QtGlobal>

class TCustomHostInfo;
class TCustomDataCollector;

// Handler types of the notifiers below.
using TRouteChangingEvent = TEvent<TObject * /*Sender*/, bool /*NewRoute*/>;
using TNewHostEvent = TEvent<TObject * /*Sender*/, TCustomHostInfo * /*HostInfo*/>;
using TNewSampleEvent = TEvent<TObject * /*Sender*/, TCustomHostInfo * /*HostInfo*/, qint16 /*Sample*/,
                               qint32 /*HopNumber*/, qint32 /*SampleNumber*/>;
using TCompleteSampleEvent = TEvent<TObject * /*Sender*/, qint32 /*Sample*/>;
using TQueueOverflowChangeEvent = TEvent<TObject * /*Sender*/, bool /*Overflowed*/>;
using TDestinationResolvedEvent = TEvent<TObject * /*Sender*/, TCustomHostInfo * /*HostInfo, null: the target*/>;
using TThreadCountChangedEvent = TEvent<TObject * /*Sender*/, qint32 /*OldCount*/, qint32 /*NewCount*/>;
using TDeleteStartingSamplesEvent = TEvent<TObject * /*Sender*/, qint32 /*DeleteCount*/>;
using TEngineErrorEvent =
    TEvent<TObject * /*Sender*/, quint8 /*Hop*/, qint32 /*SampleNum*/, const QString & /*ErrorMessage*/>;
using TTraceTimerFiredEvent = TEvent<TCustomDataCollector * /*DataCollector*/, bool & /*DoTrace*/>;

// (Sender) notifiers.
class TOnChangeNotifier : public TEventMulticaster
{
};
class TSampleCountChangeNotifier : public TEventMulticaster
{
};
class TBeginTracingNotifier : public TEventMulticaster
{
};
class TDoneTracingNotifier : public TEventMulticaster
{
};
class TResetNotifier : public TEventMulticaster
{
};
class TDataLoadedNotifier : public TEventMulticaster
{
};
class TFreeNotifier : public TEventMulticaster
{
};

class TRouteChangingNotifier : public TMulticastNotifier<TObject *, bool>
{
};
class TRouteChangeCompleteNotifier : public TRouteChangingNotifier
{
};

// An error raised by a handler is swallowed; the handlers after it are not
// called for that notification.
class TNewHostNotifier : public TMulticastNotifier<TObject *, TCustomHostInfo *>
{
public:
    void Notify(TObject *Sender, TCustomHostInfo *HostInfo);
};

class TNewSampleNotifier : public TMulticastNotifier<TObject *, TCustomHostInfo *, qint16, qint32, qint32>
{
};
class TCompleteSampleNotifier : public TMulticastNotifier<TObject *, qint32>
{
};
class TQueueOverflowChangeNotifier : public TMulticastNotifier<TObject *, bool>
{
};
class TDestinationResolvedNotifier : public TMulticastNotifier<TObject *, TCustomHostInfo *>
{
};
class TThreadCountChangedNotifier : public TMulticastNotifier<TObject *, qint32, qint32>
{
};
class TDeleteStartingSamplesNotifier : public TMulticastNotifier<TObject *, qint32>
{
};
class TEngineErrorNotifier : public TMulticastNotifier<TObject *, quint8, qint32, const QString &>
{
};

// DoTrace comes in with the collector's value; once a handler has set it to
// false no further handler is called and the caller sees false.
class TTraceTimerFiredNotifier : public TMulticastNotifier<TCustomDataCollector *, bool &>
{
public:
    void Notify(TCustomDataCollector *DataCollector, bool &DoTrace);
};
