// Hands items from one thread to another, in order. A push never waits: the
// owner sizes the queue for every item that can be in it at once, and a
// push into a full queue is a fault in that sizing.
#pragma once

#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace occrank::detail {

template <typename Item>
class Handoff {
public:
    // capacity: the most items the queue holds at once.
    explicit Handoff(std::size_t capacity) : items_(capacity + 1) {}

    void push(Item item) {
        {
            const std::lock_guard lock(mutex_);
            const std::size_t next = (tail_ + 1) % items_.size();
            assert(next != head_ && "Handoff pushed beyond its capacity");
            items_[tail_] = item;
            tail_ = next;
        }
        ready_.notify_one();
    }

    Item pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return head_ != tail_; });
        Item item = items_[head_];
        head_ = (head_ + 1) % items_.size();
        return item;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<Item> items_;  // one slot more than the capacity, so that full and empty differ
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
};

}  // namespace occrank::detail
