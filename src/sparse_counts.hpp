// Counts for values outside the dense table's range: an open-addressing hash
// table with linear probing, keyed by the 64-bit value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zeroed_pages.hpp"

namespace occrank::detail {

inline void prefetch_for_write(const void* address) noexcept {
#if defined(__GNUC__)
    __builtin_prefetch(address, 1);
#else
    (void)address;
#endif
}

class SparseCounts {
public:
    // seed perturbs the hash so that input crafted to collide under one run's
    // hash does not collide under another's.
    explicit SparseCounts(std::uint64_t seed);

    // Makes room for `keys` keys at once, instead of growing into it step by step.
    void reserve(std::uint64_t keys);

    // Adds one occurrence of key and returns its count so far.
    std::uint32_t bump(std::int64_t key) {
        if ((size_ + 1) * 2 > capacity_) rehash(capacity_ == 0 ? kSmallestCapacity : capacity_ * 2);
        return bump_in_place(key);
    }

    // Starts loading the slot where key's search begins.
    void prefetch(std::int64_t key) const noexcept {
        if (capacity_ != 0) prefetch_for_write(&slots_[slot_of(key)]);
    }

    std::size_t size() const noexcept { return size_; }

private:
    // A count of zero marks an empty slot: a stored key always has count >= 1.
    struct Slot {
        std::int64_t key;
        std::uint32_t count;
    };

    std::size_t slot_of(std::int64_t key) const noexcept {
        std::uint64_t x = static_cast<std::uint64_t>(key) ^ seed_;
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ULL;
        x ^= x >> 33;
        return static_cast<std::size_t>(x >> shift_);
    }

    std::uint32_t bump_in_place(std::int64_t key) {
        std::size_t i = slot_of(key);
        for (;;) {
            Slot& slot = slots_[i];
            if (slot.count == 0) {
                slot.key = key;
                slot.count = 1;
                ++size_;
                return 1;
            }
            if (slot.key == key) return ++slot.count;
            i = (i + 1) & (capacity_ - 1);
        }
    }

    static constexpr std::size_t kSmallestCapacity = 1024;

    void rehash(std::size_t new_capacity);

    std::uint64_t seed_;
    ZeroedPages memory_;
    Slot* slots_ = nullptr;
    std::size_t capacity_ = 0;  // a power of two, or zero before first use
    unsigned shift_ = 64;
    std::size_t size_ = 0;
};

}  // namespace occrank::detail
