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

    // The key's hash, which does not depend on the table's size, so it can
    // be worked out ahead and kept across a rehash.
    std::uint64_t hash(std::int64_t key) const noexcept {
        // One multiply-xorshift round mixes every key bit into the high bits,
        // and the high bits are the ones slot_of uses.
        std::uint64_t x = (static_cast<std::uint64_t>(key) ^ seed_) * 0x9E3779B97F4A7C15ULL;
        x ^= x >> 29;
        return x * 0xBF58476D1CE4E5B9ULL;
    }

    // Adds one occurrence of key, whose hash is given, and returns its count so far.
    std::uint32_t bump(std::int64_t key, std::uint64_t key_hash) {
        if (!fits(size_ + 1)) rehash(capacity_ == 0 ? kSmallestCapacity : capacity_ * 2);
        return bump_in_place(static_cast<std::uint64_t>(key), key_hash);
    }

    // Starts loading the slot where the search for a key of this hash begins.
    void prefetch(std::uint64_t key_hash) const noexcept {
        if (capacity_ != 0) prefetch_for_write(&slots_[slot_of(key_hash)]);
    }

    std::size_t size() const noexcept { return size_; }

private:
    // A count of zero marks an empty slot: a stored key always has count >= 1.
    // The key is kept in two halves so that a slot takes 12 bytes, not 16:
    // a quarter less memory to zero and to pull through the cache.
    struct Slot {
        std::uint32_t key_low;
        std::uint32_t key_high;
        std::uint32_t count;

        bool holds(std::uint64_t key) const noexcept {
            return key_low == static_cast<std::uint32_t>(key) && key_high == static_cast<std::uint32_t>(key >> 32);
        }
        void take(std::uint64_t key) noexcept {
            key_low = static_cast<std::uint32_t>(key);
            key_high = static_cast<std::uint32_t>(key >> 32);
        }
        std::uint64_t key() const noexcept { return std::uint64_t{key_high} << 32 | key_low; }
    };

    // Linear probing stays short up to about 70 % full.
    bool fits(std::size_t keys) const noexcept { return keys * 10 <= capacity_ * 7; }

    // Maps the hash onto any capacity, not only powers of two, without a division.
    std::size_t slot_of(std::uint64_t key_hash) const noexcept {
        __extension__ using Wide = unsigned __int128;
        return static_cast<std::size_t>((static_cast<Wide>(key_hash) * capacity_) >> 64);
    }

    std::uint32_t bump_in_place(std::uint64_t key, std::uint64_t key_hash) {
        std::size_t i = slot_of(key_hash);
        for (;;) {
            Slot& slot = slots_[i];
            if (slot.count == 0) {
                slot.take(key);
                slot.count = 1;
                ++size_;
                return 1;
            }
            if (slot.holds(key)) return ++slot.count;
            i = i + 1 == capacity_ ? 0 : i + 1;
        }
    }

    static constexpr std::size_t kSmallestCapacity = 1024;

    void rehash(std::size_t new_capacity);

    std::uint64_t seed_;
    ZeroedPages memory_;
    Slot* slots_ = nullptr;
    std::size_t capacity_ = 0;  // zero before first use
    std::size_t size_ = 0;
};

}  // namespace occrank::detail
