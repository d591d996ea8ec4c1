// Hands items from one thread to another, in order. A push never waits: the
// queue is made large enough for every item in circulation.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace occrank::detail {

template <typename Item>
class Handoff {
public:
    explicit Handoff(std::size_t capacity) : items_(capacity + 1) {}

    void push(Item item) {
        {
            const std::lock_guard lock(mutex_);
            items_[tail_] = item;
            tail_ = (tail_ + 1) % items_.size();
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
    std::vector<Item> items_;
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
};

}  // namespace occrank::detail
