/*
 * Keeps two-way links between components for free notification. Each link lives at both ends, and
 * each end stores the slot number of its partner entry (Back), so a link can be removed at both
 * ends without searching. A link's Data field also serves as a hold count. Components with more
 * than IndexedLinks slots get a lazily built hash index from partner to slot, and lookups may use
 * either end's index. Removed slots are only cleared, and are trimmed or compacted later. On
 * destruction, each partner is unlinked and then told opRemove.
 */
#include "Component.h"

#include "ClassName.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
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
    // The reserve uses the live count, because FLinks may hold cleared slots whose Other is null.
    std::vector<TComponent *> links;
    links.reserve(FLinkCount);
    for (const TLink &link : FLinks) {
        if (link.Other)
            links.push_back(link.Other);
    }
    return links;
}

namespace {

template <typename TLinks>
size_t SearchLinks(const TLinks &links, const TComponent *other) noexcept
{
    for (size_t i = 0; i < links.size(); ++i) {
        if (links[i].Other == other)
            return i;
    }
    return static_cast<size_t>(-1);
}

} // namespace

// If this end has an index, it answers directly. Otherwise the partner's index or a search of the
// partner's list finds our entry there, and its Back gives our slot. With no index at either end,
// the shorter list is searched: with 3 slots here and 50 there, only the 3 are scanned.
size_t TComponent::FindLink(const TComponent *other) const noexcept
{
    if (!other || other == this)
        return npos;
    if (FLinkIndex) {
        const auto found = FLinkIndex->find(other);
        return found == FLinkIndex->end() ? npos : found->second;
    }
    size_t there = npos;
    if (other->FLinkIndex) {
        const auto found = other->FLinkIndex->find(this);
        if (found == other->FLinkIndex->end())
            return npos;
        there = found->second;
    } else if (FLinks.size() <= other->FLinks.size()) {
        return SearchLinks(FLinks, other);
    } else {
        there = SearchLinks(other->FLinks, this);
        if (there == npos)
            return npos;
    }
    return other->FLinks[there].Back;
}

void TComponent::MakeIndex() const
{
    // Compacting first removes cleared slots, so the index holds live slot numbers only.
    const_cast<TComponent *>(this)->CompactLinks();
    auto index = std::make_unique<std::unordered_map<const TComponent *, size_t>>();
    index->reserve(FLinks.size() * 2);
    for (size_t i = 0; i < FLinks.size(); ++i)
        index->emplace(FLinks[i].Other, i);
    FLinkIndex = std::move(index);
}

size_t TComponent::FindOwnLink(const TComponent *other) const noexcept
{
    if (!other || other == this)
        return npos;
    // The index is built once the list passes IndexedLinks. If building it fails, the lookup falls
    // back to a linear search, keeping the call noexcept.
    if (!FLinkIndex && FLinks.size() > IndexedLinks) {
        try {
            MakeIndex();
        } catch (...) {
            // Searched for instead.
        }
    }
    if (FLinkIndex) {
        const auto found = FLinkIndex->find(other);
        return found == FLinkIndex->end() ? npos : found->second;
    }
    return SearchLinks(FLinks, other);
}

bool TComponent::IsWatching(const TComponent *other) const noexcept
{
    return FindOwnLink(other) != npos;
}

void TComponent::PrepareLookup(TComponent *other) noexcept
{
    if (!other || FLinkIndex || other->FLinkIndex)
        return;
    // An index pays off only when both lists are long, and the smaller one is indexed because
    // FindLink can use an index at either end.
    if (FLinks.size() <= IndexedLinks || other->FLinks.size() <= IndexedLinks)
        return;
    TComponent *smaller = FLinks.size() <= other->FLinks.size() ? this : other;
    try {
        smaller->MakeIndex();
    } catch (...) {
        // Searched for instead.
    }
}

quint32 TComponent::LinkData(const TComponent *other) const noexcept
{
    const size_t at = FindOwnLink(other);
    return at == npos ? 0 : FLinks[at].Data;
}

quint32 TComponent::LiveLinkData(TComponent *other) noexcept
{
    PrepareLookup(other);
    const size_t at = FindLink(other);
    return at == npos ? 0 : FLinks[at].Data;
}

void TComponent::SetLinkData(TComponent *other, quint32 value) noexcept
{
    PrepareLookup(other);
    const size_t at = FindLink(other);
    if (at != npos)
        FLinks[at].Data = value;
}

void TComponent::ClearLinkData() noexcept
{
    for (TLink &link : FLinks)
        link.Data = 0;
}

void TComponent::HoldLink(TComponent *other)
{
    if (!other || other == this)
        return;
    // HoldLink creates the link when it is missing and counts one more hold in Data.
    ++FLinks[AddLinkAt(other)].Data;
}

quint32 TComponent::ReleaseLink(TComponent *other, bool unlinkWhenFree) noexcept
{
    if (!other || other == this)
        return 0;
    PrepareLookup(other);
    const size_t at = FindLink(other);
    if (at == npos)
        return 0;
    quint32 &held = FLinks[at].Data;
    // The count never goes below zero. Releasing a link that is not held returns 0 and removes it
    // only when unlinkWhenFree is set.
    if (held > 0)
        --held;
    const quint32 left = held;
    if (left == 0 && unlinkWhenFree)
        RemoveLinkAt(at);
    return left;
}

void TComponent::AddLink(TComponent *other)
{
    AddLinkAt(other);
}

size_t TComponent::AddLinkAt(TComponent *other)
{
    PrepareLookup(other);
    if (const size_t at = FindLink(other); at != npos)
        return at;
    // Room first at both ends, so that a failed allocation leaves both as
    // they were.
    for (TComponent *end : {this, other}) {
        if (end->FLinks.size() == end->FLinks.capacity())
            end->FLinks.reserve(std::max<size_t>(1, 2 * end->FLinks.size()));
    }
    const size_t here = FLinks.size();
    const size_t there = other->FLinks.size();
    if (FLinkIndex)
        FLinkIndex->emplace(other, here);
    // If the partner's index insert throws, this end's insert is undone, so neither index changes.
    if (other->FLinkIndex) {
        try {
            other->FLinkIndex->emplace(this, there);
        } catch (...) {
            if (FLinkIndex)
                FLinkIndex->erase(other);
            throw;
        }
    }
    // Each entry stores the partner, the slot number at the partner's end and a data value of 0.
    FLinks.push_back({other, static_cast<quint32>(there), 0});
    other->FLinks.push_back({this, static_cast<quint32>(here), 0});
    ++FLinkCount;
    ++other->FLinkCount;
    return here;
}

void TComponent::RemoveLinkAt(size_t at) noexcept
{
    TComponent *other = FLinks[at].Other;
    const size_t there = FLinks[at].Back;
    // Slots are cleared rather than erased, so the Back numbers held at other components stay
    // valid until compaction.
    FLinks[at].Other = nullptr;
    --FLinkCount;
    if (FLinkIndex)
        FLinkIndex->erase(other);
    other->FLinks[there].Other = nullptr;
    --other->FLinkCount;
    if (other->FLinkIndex)
        other->FLinkIndex->erase(this);
    TrimLinks();
    other->TrimLinks();
}

void TComponent::TrimLinks() noexcept
{
    while (!FLinks.empty() && !FLinks.back().Other)
        FLinks.pop_back();
    // Compaction runs once the slots outnumber twice the live links plus IndexedLinks.
    if (FLinks.size() > 2 * FLinkCount + IndexedLinks)
        CompactLinks();
}

void TComponent::CompactLinks() noexcept
{
    size_t kept = 0;
    for (size_t i = 0; i < FLinks.size(); ++i) {
        const TLink link = FLinks[i];
        if (!link.Other)
            continue;
        if (i != kept) {
            FLinks[kept] = link;
            // When a slot moves, the partner's Back and this end's index are updated to the new
            // slot, so lookups from both ends stay correct.
            link.Other->FLinks[link.Back].Back = static_cast<quint32>(kept);
            if (FLinkIndex)
                FLinkIndex->find(link.Other)->second = kept;
        }
        ++kept;
    }
    FLinks.shrink(kept);
}

void TComponent::TLinkStore::reserve(size_t count)
{
    if (count <= FCapacity)
        return;
    // Slots are numbered by quint32 at the other end (TLink::Back).
    if (count > std::numeric_limits<quint32>::max())
        throw std::length_error("too many links");
    auto *heap = static_cast<TLink *>(::operator new(count * sizeof(TLink)));
    std::copy(data(), data() + FSize, heap);
    // Storage up to InlineLinks is inline, so the old block is freed only when it was on the heap.
    if (FCapacity > InlineLinks)
        ::operator delete(FHeap);
    FHeap = heap;
    FCapacity = static_cast<quint32>(count);
}

void TComponent::FreeNotification(TComponent *other)
{
    if (!other || other == this)
        return;
    AddLink(other);
}

void TComponent::RemoveFreeNotification(TComponent *other)
{
    if (!other || other == this)
        return;
    PrepareLookup(other);
    const size_t at = FindLink(other);
    if (at != npos)
        RemoveLinkAt(at);
}

// The base class ignores notifications.
void TComponent::Notification(TComponent *, TOperation) {}

void TComponent::SendFreeNotices() noexcept
{
    // This guard makes a second call, such as one made from inside a notification, do nothing.
    if (FDestroying)
        return;
    FDestroying = true;
    // A notified component may unlink others (or itself) while we walk, so
    // take one link at a time from the back until none is left.
    while (!FLinks.empty()) {
        TComponent *other = FLinks.back().Other;
        // The link is removed before notifying, so the partner no longer finds a link back to the
        // dying component.
        RemoveLinkAt(FLinks.size() - 1);
        try {
            other->Notification(this, TOperation::opRemove);
        } catch (...) {
            // A destructor never throws; a failing watcher cannot stop it.
        }
    }
}
