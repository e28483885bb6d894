#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

// Root of the object model. ClassName() gives the dynamic type's name, used in
// messages such as "Handler isn't part of a proper object: TFoo".
class TObject
{
public:
    TObject() = default;
    TObject(const TObject &) = default;
    TObject &operator=(const TObject &) = default;
    virtual ~TObject() = default;

    QString ClassName() const;
};

enum class TOperation { opInsert, opRemove };

// An object whose destruction others can watch.
//
// A.FreeNotification(B) links A and B both ways: when either dies, the other's
// Notification(dying, opRemove) runs, so that it drops every reference it
// holds to the dying object. The notices must go out while the dying object
// is still whole, so every concrete class whose destructor still needs its
// own members calls SendFreeNotices() first thing in its destructor; the base
// destructor sends them for classes that do not.
class TComponent : public TObject
{
public:
    TComponent() = default;
    ~TComponent() override;

    TComponent(const TComponent &) = delete;
    TComponent &operator=(const TComponent &) = delete;

    // Links this component and `other` for destruction notices. Linking twice
    // or linking to itself does nothing.
    void FreeNotification(TComponent *other);
    // Ends the link made by FreeNotification.
    void RemoveFreeNotification(TComponent *other);

    // True once destruction has begun (notices are being or have been sent).
    bool IsDestroying() const noexcept { return FDestroying; }

    // Components this one is linked with, in the order linked (for tests and
    // diagnostics).
    std::vector<TComponent *> FreeNotifies() const;
    bool IsWatching(const TComponent *other) const noexcept;

protected:
    // Called when a linked component is about to die (opRemove).
    virtual void Notification(TComponent *component, TOperation operation);

    // Marks this component as dying and tells every linked component. Safe to
    // call more than once; only the first call sends.
    void SendFreeNotices() noexcept;

    // A number this component keeps with its link to `other` (a count of
    // its own uses of `other`, say): 0 when made, gone with the link. 0
    // when not linked; setting it without a link does nothing. LinkData
    // takes any pointer (one of a component that died too); the others
    // need `other` alive, and look the link up at whichever end is quicker.
    quint32 LinkData(const TComponent *other) const noexcept;
    quint32 LiveLinkData(TComponent *other) noexcept;
    void SetLinkData(TComponent *other, quint32 value) noexcept;
    // Sets the number of every link of this component to 0.
    void ClearLinkData() noexcept;
    // FreeNotification(other), then the link's number plus one: one lookup
    // where LiveLinkData and SetLinkData take one each.
    void HoldLink(TComponent *other);
    // The link's number minus one (it stays at 0); the link ends when the
    // number is then 0 and `unlinkWhenFree` is set. Nothing when not
    // linked. Returns the number left (0 when not linked).
    quint32 ReleaseLink(TComponent *other, bool unlinkWhenFree) noexcept;

private:
    // One end of a link: the component at the other end, and the slot of
    // the link in that component's FLinks (so that a link is ended at both
    // ends without a search).
    struct TLink
    {
        TComponent *Other;
        quint32 Back;
        quint32 Data;
    };

    // The links of one component. Most components have one or two (a host
    // in the host set and the first route, a comment on a host), which are
    // kept inline: making one costs no allocation for its links. The inline
    // links and the pointer to links on the heap share their memory, so the
    // store takes 16 bytes more than a vector. Only what the links need of
    // a vector.
    class TLinkStore
    {
    public:
        TLinkStore() = default;
        ~TLinkStore()
        {
            if (FCapacity > InlineLinks)
                ::operator delete(FHeap);
        }
        TLinkStore(const TLinkStore &) = delete;
        TLinkStore &operator=(const TLinkStore &) = delete;

        size_t size() const noexcept { return FSize; }
        size_t capacity() const noexcept { return FCapacity; }
        bool empty() const noexcept { return FSize == 0; }
        TLink &operator[](size_t i) noexcept { return data()[i]; }
        const TLink &operator[](size_t i) const noexcept { return data()[i]; }
        TLink &back() noexcept { return data()[FSize - 1]; }
        TLink *begin() noexcept { return data(); }
        TLink *end() noexcept { return data() + FSize; }
        const TLink *begin() const noexcept { return data(); }
        const TLink *end() const noexcept { return data() + FSize; }

        // Room for `count` links; the links stay where they are on failure.
        void reserve(size_t count);
        // Needs room (reserve first).
        void push_back(const TLink &link) noexcept { data()[FSize++] = link; }
        void pop_back() noexcept { --FSize; }
        // Keeps the first `count` links (count <= size()).
        void shrink(size_t count) noexcept { FSize = static_cast<quint32>(count); }

    private:
        static constexpr quint32 InlineLinks = 2;
        TLink *data() noexcept { return FCapacity > InlineLinks ? FHeap : FInline; }
        const TLink *data() const noexcept { return FCapacity > InlineLinks ? FHeap : FInline; }

        union {
            TLink FInline[InlineLinks];
            TLink *FHeap;
        };
        quint32 FSize = 0;
        quint32 FCapacity = InlineLinks;
    };

    // Slot of the link with `other` in FLinks, or npos. `other` must be
    // alive: the end with fewer links is searched when neither end has an
    // index.
    size_t FindLink(const TComponent *other) const noexcept;
    // The same for any pointer: only this end's links are looked at, through
    // an index made on first use when there are many.
    size_t FindOwnLink(const TComponent *other) const noexcept;
    void MakeIndex() const;
    // Gives the end with fewer links an index when both ends have many, so
    // that links between two busy components are found in constant time.
    // Without the memory for it, links are found by a search.
    void PrepareLookup(TComponent *other) noexcept;
    void AddLink(TComponent *other);
    // AddLink, returning the place of the link in FLinks.
    size_t AddLinkAt(TComponent *other);
    // Ends the link in slot `at` at both ends.
    void RemoveLinkAt(size_t at) noexcept;
    // Drops null slots from the end, and all of them once they outnumber
    // the links.
    void TrimLinks() noexcept;
    void CompactLinks() noexcept;

    static constexpr size_t npos = static_cast<size_t>(-1);
    // Links are searched for one by one up to this many at one end.
    static constexpr size_t IndexedLinks = 16;

    // The links in the order made. A removed link leaves a null slot (so
    // that removing is constant time) until TrimLinks or the notices take
    // it; the last slot is never null.
    TLinkStore FLinks;
    size_t FLinkCount = 0;
    // Slot of each link, made only when this component is the smaller end
    // of a lookup between two components with many links (a host that a
    // list of many hosts holds and many comments watch), or when its links
    // are looked up by a pointer that may be dangling. A host list that a
    // load fills with 100,000 hosts needs none: each host's few links are
    // searched.
    mutable std::unique_ptr<std::unordered_map<const TComponent *, size_t>> FLinkIndex;
    bool FDestroying = false;
};
