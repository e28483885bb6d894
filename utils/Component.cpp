#include "Component.h"

#include "ClassName.h"

#include <algorithm>
#include <typeinfo>

QString TObject::ClassName() const
{
    return DemangledClassName(typeid(*this));
}

TComponent::~TComponent()
{
    SendFreeNotices();
}

bool TComponent::IsWatching(const TComponent *other) const noexcept
{
    return std::find(FFreeNotifies.begin(), FFreeNotifies.end(), other) != FFreeNotifies.end();
}

void TComponent::AddLink(TComponent *other)
{
    if (!IsWatching(other))
        FFreeNotifies.push_back(other);
}

void TComponent::RemoveLink(TComponent *other) noexcept
{
    auto it = std::find(FFreeNotifies.begin(), FFreeNotifies.end(), other);
    if (it != FFreeNotifies.end())
        FFreeNotifies.erase(it);
}

void TComponent::FreeNotification(TComponent *other)
{
    if (!other || other == this)
        return;
    AddLink(other);
    other->AddLink(this);
}

void TComponent::RemoveFreeNotification(TComponent *other)
{
    if (!other || other == this)
        return;
    RemoveLink(other);
    other->RemoveLink(this);
}

void TComponent::Notification(TComponent *, TOperation) {}

void TComponent::SendFreeNotices() noexcept
{
    if (FDestroying)
        return;
    FDestroying = true;
    // A notified component may unlink others (or itself) while we walk, so
    // take one link at a time from the back until none is left.
    while (!FFreeNotifies.empty()) {
        TComponent *other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        other->RemoveLink(this);
        try {
            other->Notification(this, TOperation::opRemove);
        } catch (...) {
            // A destructor never throws; a failing watcher cannot stop it.
        }
    }
}
