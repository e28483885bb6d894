#pragma once

#include <QtGlobal>

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

// A map from keys that are pointers or numbers to small values, kept in one
// array (open addressing, linear probing): adding an entry costs no
// allocation of its own, which matters for the one entry per host of a load
// or save of many hosts. EmptyKey marks a free slot and cannot be a key.
template <typename TKey, typename TValue, TKey EmptyKey>
class TFlatIndex
{
public:
    // Nothing is allocated until the first entry when `expected` is 0.
    explicit TFlatIndex(size_t expected = 0)
    {
        if (expected > 0)
            Rehash(expected);
    }

    // The value of `key`, made as TValue{} when `key` is new (then `*added`
    // is set true).
    TValue &Get(TKey key, bool *added = nullptr)
    {
        if (2 * (FCount + 1) > FSlots.size())
            Rehash(FCount + 1);
        TSlot &slot = FSlots[SlotOf(key)];
        const bool isNew = slot.Key == EmptyKey;
        if (isNew) {
            slot.Key = key;
            ++FCount;
        }
        if (added)
            *added = isNew;
        return slot.Value;
    }

    // The value of `key`, or null.
    const TValue *Find(TKey key) const
    {
        if (FSlots.empty())
            return nullptr;
        const TSlot &slot = FSlots[SlotOf(key)];
        return slot.Key == EmptyKey ? nullptr : &slot.Value;
    }

    size_t Count() const noexcept { return FCount; }

private:
    struct TSlot
    {
        TKey Key = EmptyKey;
        TValue Value{};
    };

    static quint64 Hash(TKey key)
    {
        if constexpr (std::is_pointer_v<TKey>)
            return static_cast<quint64>(reinterpret_cast<quintptr>(key) >> 3);
        else
            return static_cast<quint64>(key);
    }

    // The slot holding `key`, or the free one where it would go.
    size_t SlotOf(TKey key) const
    {
        const size_t mask = FSlots.size() - 1;
        size_t at = static_cast<size_t>((Hash(key) * 0x9E3779B97F4A7C15ull) >> FShift);
        while (FSlots[at].Key != EmptyKey && FSlots[at].Key != key)
            at = (at + 1) & mask;
        return at;
    }

    // A power of two of at least twice `count` slots, the entries moved.
    void Rehash(size_t count)
    {
        size_t size = 16;
        int shift = 60;
        while (size < 2 * count + 2) {
            size *= 2;
            --shift;
        }
        std::vector<TSlot> old = std::exchange(FSlots, std::vector<TSlot>(size));
        FShift = shift;
        for (TSlot &slot : old) {
            if (slot.Key != EmptyKey)
                FSlots[SlotOf(slot.Key)] = std::move(slot);
        }
    }

    std::vector<TSlot> FSlots;
    size_t FCount = 0;
    int FShift = 60;
};
