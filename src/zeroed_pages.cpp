#include "zeroed_pages.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace occrank::detail {

namespace {

void* heap_zeroed(std::size_t bytes) {
    void* memory = std::calloc(bytes, 1);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

#if defined(__linux__)

// Below this the heap serves: it reuses memory from table to table, and for
// so little a mapping would cost more in system calls than the zeroing does.
constexpr std::size_t kHeapBytes = std::size_t{64} << 10;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Mappings come in whole multiples of this, which every page size in use divides.
constexpr std::size_t kMapUnit = std::size_t{64} << 10;

std::size_t round_up(std::size_t bytes, std::size_t unit) {
    if (bytes > SIZE_MAX - unit) throw std::bad_alloc();
    return (bytes + unit - 1) & ~(unit - 1);
}

std::size_t mapped_size(std::size_t bytes) { return round_up(bytes, bytes >= kHugePage ? kHugePage : kMapUnit); }

// From a huge page on, the mapping starts on a huge-page boundary, so that
// huge pages can back all of it.
void* map_zeroed(std::size_t bytes) {
    const std::size_t slack = bytes >= kHugePage ? kHugePage : 0;
    if (bytes > SIZE_MAX - slack) throw std::bad_alloc();
    void* mapping = ::mmap(nullptr, bytes + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    if (slack == 0) return mapping;
    const auto start = reinterpret_cast<std::uintptr_t>(mapping);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    const std::size_t head = aligned - start;
    if (head != 0) ::munmap(mapping, head);
    if (head != slack) ::munmap(reinterpret_cast<void*>(aligned + bytes), slack - head);
    return reinterpret_cast<void*>(aligned);
}

#endif

}  // namespace

ZeroedPages::ZeroedPages(std::size_t bytes) { grow(bytes); }

void ZeroedPages::grow(std::size_t bytes) {
    if (bytes <= bytes_) return;
#if defined(__linux__)
    if (bytes >= kHeapBytes) {
        const std::size_t size = mapped_size(bytes);
        void* fresh = map_zeroed(size);
        // Before anything is copied in, so that the copy faults in huge pages.
        if (huge_ && size >= kHugePage) (void)::madvise(fresh, size, MADV_HUGEPAGE);
        // Moves the pages, huge ones whole, instead of copying what they
        // hold; but small pages moved into memory meant for huge ones would
        // keep its first huge page from ever forming, and copying so little is cheap.
        const bool move = mapped_ && !(huge_ && bytes_ < kHugePage && size >= kHugePage);
        if (move) {
            if (::mremap(data_, bytes_, bytes_, MREMAP_MAYMOVE | MREMAP_FIXED, fresh) == MAP_FAILED) {
                std::memcpy(fresh, data_, bytes_);
                ::munmap(data_, bytes_);
            }
        } else if (mapped_) {
            std::memcpy(fresh, data_, bytes_);
            ::munmap(data_, bytes_);
        } else {
            if (bytes_ != 0) std::memcpy(fresh, data_, bytes_);
            std::free(data_);
        }
        data_ = fresh;
        bytes_ = size;
        mapped_ = true;
        return;
    }
#endif
    void* fresh = heap_zeroed(bytes);
    if (bytes_ != 0) std::memcpy(fresh, data_, bytes_);
    std::free(data_);
    data_ = fresh;
    bytes_ = bytes;
}

void ZeroedPages::use_huge_pages() noexcept {
    huge_ = true;
#if defined(__linux__)
    if (mapped_ && bytes_ >= kHugePage) (void)::madvise(data_, bytes_, MADV_HUGEPAGE);
#endif
}

void ZeroedPages::populate() noexcept {
#if defined(__linux__)
#if !defined(MADV_POPULATE_WRITE)
    constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14; older kernels refuse it
#endif
    if (mapped_) (void)::madvise(data_, bytes_, MADV_POPULATE_WRITE);
#endif
}

void ZeroedPages::release() noexcept {
#if defined(__linux__)
    if (mapped_) {
        ::munmap(data_, bytes_);
        return;
    }
#endif
    std::free(data_);
}

ZeroedPages::~ZeroedPages() { release(); }

ZeroedPages::ZeroedPages(ZeroedPages&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)),
      mapped_(std::exchange(other.mapped_, false)),
      huge_(std::exchange(other.huge_, false)) {}

ZeroedPages& ZeroedPages::operator=(ZeroedPages&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
        mapped_ = std::exchange(other.mapped_, false);
        huge_ = std::exchange(other.huge_, false);
    }
    return *this;
}

}  // namespace occrank::detail
