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

std::vector<TComponent *> TComponent::FreeNotifies() const
{
    std::vector<TComponent *> links;
    links.reserve(FLinkCount);
    for (TComponent *other : FFreeNotifies) {
        if (other)
            links.push_back(other);
    }
    return links;
}

size_t TComponent::FindLink(const TComponent *other) const noexcept
{
    if (!other)
        return npos;
    if (FLinkIndex) {
        const auto found = FLinkIndex->find(other);
        return found == FLinkIndex->end() ? npos : found->second;
    }
    const auto found = std::find(FFreeNotifies.begin(), FFreeNotifies.end(), other);
    return found == FFreeNotifies.end() ? npos : static_cast<size_t>(found - FFreeNotifies.begin());
}

bool TComponent::IsWatching(const TComponent *other) const noexcept
{
    return FindLink(other) != npos;
}

void TComponent::AddLink(TComponent *other)
{
    if (FindLink(other) != npos)
        return;
    // Room first, so that a failed allocation leaves both records as they
    // were.
    if (FFreeNotifies.size() == FFreeNotifies.capacity())
        FFreeNotifies.reserve(std::max<size_t>(1, 2 * FFreeNotifies.size()));
    if (FLinkIndex)
        FLinkIndex->emplace(other, FFreeNotifies.size());
    FFreeNotifies.push_back(other);
    ++FLinkCount;
    if (!FLinkIndex && FLinkCount > IndexedLinks) {
        CompactLinks();
        auto index = std::make_unique<std::unordered_map<const TComponent *, size_t>>();
        index->reserve(FFreeNotifies.size() * 2);
        for (size_t i = 0; i < FFreeNotifies.size(); ++i)
            index->emplace(FFreeNotifies[i], i);
        FLinkIndex = std::move(index);
    }
}

void TComponent::RemoveLink(TComponent *other) noexcept
{
    const size_t at = FindLink(other);
    if (at == npos)
        return;
    FFreeNotifies[at] = nullptr;
    --FLinkCount;
    if (FLinkIndex)
        FLinkIndex->erase(other);
    while (!FFreeNotifies.empty() && !FFreeNotifies.back())
        FFreeNotifies.pop_back();
    if (FFreeNotifies.size() > 2 * FLinkCount + IndexedLinks)
        CompactLinks();
}

void TComponent::CompactLinks() noexcept
{
    size_t kept = 0;
    for (TComponent *other : FFreeNotifies) {
        if (!other)
            continue;
        if (FLinkIndex)
            FLinkIndex->find(other)->second = kept;
        FFreeNotifies[kept++] = other;
    }
    FFreeNotifies.resize(kept);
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
        RemoveLink(other);
        other->RemoveLink(this);
        try {
            other->Notification(this, TOperation::opRemove);
        } catch (...) {
            // A destructor never throws; a failing watcher cannot stop it.
        }
    }
}
