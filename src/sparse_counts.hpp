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

// The high 64 bits of a * b.
constexpr std::uint64_t multiply_high_portable(std::uint64_t a, std::uint64_t b) noexcept {
    const std::uint64_t a_low = a & 0xFFFFFFFFu;
    const std::uint64_t a_high = a >> 32;
    const std::uint64_t b_low = b & 0xFFFFFFFFu;
    const std::uint64_t b_high = b >> 32;
    const std::uint64_t low_low = a_low * b_low;
    const std::uint64_t high_low = a_high * b_low;
    const std::uint64_t low_high = a_low * b_high;
    const std::uint64_t middle = (low_low >> 32) + (high_low & 0xFFFFFFFFu) + low_high;
    return a_high * b_high + (high_low >> 32) + (middle >> 32);
}

constexpr std::uint64_t multiply_high(std::uint64_t a, std::uint64_t b) noexcept {
#if defined(__SIZEOF_INT128__)
    // One instruction where the compiler has a 128-bit product.
    __extension__ using Wide = unsigned __int128;
    return static_cast<std::uint64_t>((static_cast<Wide>(a) * b) >> 64);
#else
    return multiply_high_portable(a, b);
#endif
}

class SparseCounts {
public:
    // seed perturbs the hash so that input crafted to collide under one run's
    // hash does not collide under another's. most_keys, if not 0, is how many
    // distinct keys there can be at most: the table never grows past what
    // they need. It only ever bounds the table, never sizes it.
    explicit SparseCounts(std::uint64_t seed, std::uint64_t most_keys = 0);

    // The key's hash, which does not depend on the table's size, so it can
    // be worked out ahead and kept across a growth.
    std::uint64_t hash(std::int64_t key) const noexcept {
        // One multiply-xorshift round mixes every key bit into the high bits,
        // and the high bits are the ones slot_of uses.
        std::uint64_t x = (static_cast<std::uint64_t>(key) ^ seed_) * 0x9E3779B97F4A7C15ULL;
        x ^= x >> 29;
        return x * 0xBF58476D1CE4E5B9ULL;
    }

    // Adds occurrences (at least one) of key, whose hash is given, and
    // returns its count so far.
    std::uint32_t bump(std::int64_t key, std::uint64_t key_hash, std::uint32_t occurrences = 1) {
        if (!fits(size_ + 1)) grow();
        return bump_in_place(static_cast<std::uint64_t>(key), key_hash, occurrences);
    }

    // Starts loading the slot where the search for a key of this hash begins.
    void prefetch(std::uint64_t key_hash) const noexcept {
        if (capacity_ != 0) prefetch_for_write(&slots_[slot_of(key_hash)]);
    }

    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    std::size_t table_bytes() const noexcept { return capacity_ * sizeof(Slot); }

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

    // Maps the hash onto any capacity, not only powers of two, without a
    // division. The slot rises with the hash, whatever the capacity, which
    // is what lets a growing table rehash in place in one sweep.
    std::size_t slot_of(std::uint64_t key_hash) const noexcept {
        return static_cast<std::size_t>(multiply_high(key_hash, capacity_));
    }

    std::size_t next(std::size_t slot) const noexcept { return slot + 1 == capacity_ ? 0 : slot + 1; }

    std::uint32_t bump_in_place(std::uint64_t key, std::uint64_t key_hash, std::uint32_t occurrences) {
        std::size_t i = slot_of(key_hash);
        for (;;) {
            Slot& slot = slots_[i];
            if (slot.count == 0) {
                slot.take(key);
                slot.count = occurrences;
                ++size_;
                return occurrences;
            }
            if (slot.holds(key)) return slot.count += occurrences;
            i = next(i);
        }
    }

    static constexpr std::size_t kSmallestCapacity = 1024;

    void grow();
    void rehash_into(std::size_t new_capacity);

    std::uint64_t seed_;
    std::uint64_t most_keys_;
    ZeroedPages memory_;
    Slot* slots_ = nullptr;
    std::size_t capacity_ = 0;  // zero before first use
    std::size_t size_ = 0;
};

}  // namespace occrank::detail
