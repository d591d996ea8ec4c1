#include "sparse_counts.hpp"

#include <algorithm>
#include <utility>

namespace occrank::detail {

SparseCounts::SparseCounts(std::uint64_t seed) : seed_(seed) {}

void SparseCounts::reserve(std::uint64_t keys) {
    // At most 2^26 slots (768 MB) at once; beyond that the table grows as usual.
    const std::uint64_t wanted = std::min<std::uint64_t>(keys * 10 / 7 + 1, std::uint64_t{1} << 26);
    if (wanted > capacity_) rehash(static_cast<std::size_t>(wanted));
}

void SparseCounts::rehash(std::size_t new_capacity) {
    ZeroedPages old_memory = std::exchange(memory_, ZeroedPages(new_capacity * sizeof(Slot), true));
    Slot* old_slots = std::exchange(slots_, static_cast<Slot*>(memory_.data()));
    const std::size_t old_capacity = std::exchange(capacity_, new_capacity);
    for (std::size_t i = 0; i < old_capacity; ++i) {
        const Slot& slot = old_slots[i];
        if (slot.count == 0) continue;
        std::size_t target = slot_of(hash(static_cast<std::int64_t>(slot.key())));
        while (slots_[target].count != 0) target = target + 1 == capacity_ ? 0 : target + 1;
        slots_[target] = slot;
    }
}

}  // namespace occrank::detail
