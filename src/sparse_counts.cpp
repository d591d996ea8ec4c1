#include "sparse_counts.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace occrank::detail {

namespace {

// Slots that hold `keys` keys within the load limit.
std::uint64_t slots_for(std::uint64_t keys) noexcept { return keys / 7 * 10 + (keys % 7) * 10 / 7 + 1; }

}  // namespace

SparseCounts::SparseCounts(std::uint64_t seed, std::uint64_t most_keys) : seed_(seed), most_keys_(most_keys) {
    memory_.use_huge_pages();
}

// The table grows by the keys it holds, whatever count of values anyone
// promised: three times the slots at each step, so that it never holds
// more than three times the slots its keys fill at the load it grows at
// (at most 52 bytes per key). Tripling rather than doubling halves the
// keys that growth moves, which is most of what a million distinct keys cost.
void SparseCounts::grow() {
    if (most_keys_ != 0 && size_ >= most_keys_) most_keys_ = 0;  // the bound was wrong: grow as usual
    std::uint64_t wanted = capacity_ == 0 ? kSmallestCapacity : std::uint64_t{capacity_} * 3;
    if (most_keys_ != 0) wanted = std::min(wanted, slots_for(most_keys_));
    wanted = std::max(wanted, slots_for(std::uint64_t{size_} + 1));
    if (wanted > SIZE_MAX / sizeof(Slot)) throw std::bad_alloc();
    rehash_into(static_cast<std::size_t>(wanted));
}

// Rehashes in the same memory, grown, so a growth costs no second table.
// Since a slot rises with the hash, a key's new home lies at or above its
// old one, scaled: walking down from the top, keys move up into slots
// already walked, and the walk streams through memory. The few keys whose
// search reaches a slot below the walk that still holds an unmoved key (a
// long run, or one wrapping past the end) take that slot, and the key they
// displace is placed next; that is sound because no placed key's search
// ever passes an unmoved one. Slots below the walk that took a placed key
// are marked, so the walk leaves them be.
void SparseCounts::rehash_into(std::size_t new_capacity) {
    const std::size_t old_capacity = capacity_;
    std::vector<std::uint64_t> placed((old_capacity + 63) / 64);
    memory_.grow(new_capacity * sizeof(Slot));
    slots_ = static_cast<Slot*>(memory_.data());
    capacity_ = new_capacity;

    const auto is_placed = [&](std::size_t i) { return (placed[i / 64] >> (i % 64) & 1) != 0; };
    const auto mark = [&](std::size_t i) { placed[i / 64] |= std::uint64_t{1} << (i % 64); };
    for (std::size_t walk = old_capacity; walk-- > 0;) {
        if (slots_[walk].count == 0 || is_placed(walk)) continue;
        Slot moving = std::exchange(slots_[walk], Slot{});
        for (;;) {
            std::size_t target = slot_of(hash(static_cast<std::int64_t>(moving.key())));
            while (slots_[target].count != 0 && (target >= walk || is_placed(target))) target = next(target);
            if (target < walk) mark(target);
            if (slots_[target].count == 0) {
                slots_[target] = moving;
                break;
            }
            std::swap(moving, slots_[target]);
        }
    }
}

}  // namespace occrank::detail
