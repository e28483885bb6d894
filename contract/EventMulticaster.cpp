/*
 * Implements handler equality and the multicast list. AddHandler checks the handler's signature,
 * appends it to a vector that grows in FIncSize steps, and watches a component target through
 * FreeNotification. DeleteHandler and Notification remove entries by shifting later ones down, and
 * drop the watch once no handler of that component remains. Notify walks the list from last to
 * first through CallHandlers. The destructor sends free notices so that watches in both directions
 * end while the array still exists.
 */
#include "EventMulticaster.h"

#include "Exceptions.h"

QString TMethodRef::TargetClassName() const
{
    // A component target reports its own class name; otherwise FClassName, which is set only for
    // non-component objects, is applied to FIdentity.
    if (FComponent)
        return FComponent->ClassName();
    if (FClassName && FIdentity)
        return FClassName(FIdentity);
    return QString();
}

bool operator==(const TMethodRef &a, const TMethodRef &b) noexcept
{
    // Empty handlers equal only each other, so a null FFunctionType is never dereferenced below.
    if (a.IsEmpty() || b.IsEmpty())
        return a.IsEmpty() && b.IsEmpty();
    // FCode starts zeroed and only the pointer's bytes are copied in, so comparing all its bytes
    // is well defined.
    return a.FIdentity == b.FIdentity && *a.FFunctionType == *b.FFunctionType
           && std::memcmp(a.FCode, b.FCode, sizeof(a.FCode)) == 0;
}

TEventMulticaster::TEventMulticaster() = default;

TEventMulticaster::~TEventMulticaster()
{
    // Ends every watch (both directions) while the handler array still exists.
    SendFreeNotices();
}

const std::type_info &TEventMulticaster::HandlerSignature() const noexcept
{
    // Plain notifiers take (TObject *) handlers; TMulticastNotifier overrides this with its own
    // argument list.
    return typeid(void(TObject *));
}

const TMethodRef &TEventMulticaster::Handler(qint32 index) const
{
    // With no handlers the message reads "range 0..-1".
    if (index < 0 || index >= FCount)
        throw Exception(
            QStringLiteral("Handler index %1 out of range 0..%2 (program bug!)").arg(index).arg(FCount - 1));
    return FEvents[static_cast<size_t>(index)];
}

qint32 TEventMulticaster::IndexOf(const TMethodRef &handler) const noexcept
{
    for (qint32 i = 0; i < FCount; ++i) {
        if (FEvents[static_cast<size_t>(i)] == handler)
            return i;
    }
    return -1;
}

void TEventMulticaster::AddHandler(const TMethodRef &handler)
{
    // Empty or duplicate handlers are ignored without error, so adding the same handler twice
    // registers it once.
    if (handler.IsEmpty() || IndexOf(handler) >= 0)
        return;
    // A handler called with arguments it was not made for would be undefined
    // behaviour; only a cast to the base class can get here.
    if (*handler.Signature() != HandlerSignature())
        throw Exception(QStringLiteral("Handler does not match the notifier %1 (program bug!)").arg(ClassName()));
    // A component that is already being destroyed has sent its notices: it
    // could never remove its handler again.
    TComponent *component = handler.Component();
    if (component && component->IsDestroying())
        return;

    // The vector's size is the capacity, and slots from FCount on hold empty handlers. Example:
    // with 4 of 4 slots used, a fifth handler grows the vector to 8.
    if (FCount == Capacity())
        FEvents.resize(FEvents.size() + static_cast<size_t>(FIncSize));
    FEvents[static_cast<size_t>(FCount)] = handler;
    ++FCount;

    // A non-component target is already stored when the exception is raised.
    if (component)
        FreeNotification(component);
    else if (handler.HasTarget())
        throw Exception(QStringLiteral("Handler isn't part of a proper object: ") + handler.TargetClassName());
}

void TEventMulticaster::DeleteHandler(const TMethodRef &handler)
{
    const qint32 index = IndexOf(handler);
    if (index < 0)
        return;
    // Read before RemoveAt, which overwrites this slot.
    TComponent *component = FEvents[static_cast<size_t>(index)].Component();
    RemoveAt(index);
    // Two methods of one component keep the watch until both are gone.
    UnwatchIfUnused(component);
}

void TEventMulticaster::RemoveAt(qint32 index)
{
    // Shifting keeps the order of addition. The freed last slot is reset so it holds no stale
    // target.
    for (qint32 i = index; i < FCount - 1; ++i)
        FEvents[static_cast<size_t>(i)] = FEvents[static_cast<size_t>(i) + 1];
    --FCount;
    FEvents[static_cast<size_t>(FCount)] = TMethodRef();
}

void TEventMulticaster::UnwatchIfUnused(TComponent *component)
{
    if (!component)
        return;
    for (qint32 i = 0; i < FCount; ++i) {
        if (FEvents[static_cast<size_t>(i)].Component() == component)
            return;
    }
    RemoveFreeNotification(component);
}

void TEventMulticaster::Notify(TObject *Sender)
{
    CallHandlers([&](const TMethodRef &handler) {
        // Always returns true, so every handler runs unless one throws.
        handler.Invoke<TObject *>(Sender);
        return true;
    });
}

void TEventMulticaster::Notification(TComponent *component, TOperation operation)
{
    if (operation == TOperation::opRemove && component) {
        // Walking backwards means RemoveAt's shift never skips an entry not yet checked.
        for (qint32 i = FCount - 1; i >= 0; --i) {
            if (FEvents[static_cast<size_t>(i)].Component() == component)
                RemoveAt(i);
        }
        RemoveFreeNotification(component);
    }
    TComponent::Notification(component, operation);
}
