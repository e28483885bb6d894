#pragma once

#include <QString>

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

private:
    // Position of `other` in FFreeNotifies, or npos.
    size_t FindLink(const TComponent *other) const noexcept;
    void AddLink(TComponent *other);
    void RemoveLink(TComponent *other) noexcept;
    // Drops the removed slots once they outnumber the links.
    void CompactLinks() noexcept;

    static constexpr size_t npos = static_cast<size_t>(-1);
    // Links with more than this many components are found through an index.
    static constexpr size_t IndexedLinks = 16;

    // The links in the order made. A removed link leaves a null slot (so
    // that removing is constant time) until CompactLinks or the notices
    // take it; the last slot is never null.
    std::vector<TComponent *> FFreeNotifies;
    size_t FLinkCount = 0;
    // Slot of each link once there are many (a host watched by every one of
    // 100,000 comments, a host list watching 100,000 hosts).
    std::unique_ptr<std::unordered_map<const TComponent *, size_t>> FLinkIndex;
    bool FDestroying = false;
};
