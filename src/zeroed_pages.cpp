#include "zeroed_pages.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace occrank::detail {

#if defined(__linux__)

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}

ZeroedPages::ZeroedPages(std::size_t bytes, bool huge) {
    // Whole huge pages, plus one more so the table can start on a huge-page
    // boundary; the slack is never touched and so never backed.
    huge_bytes_ = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    mapping_bytes_ = huge_bytes_ + kHugePage;
    void* mapping = ::mmap(nullptr, mapping_bytes_, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    mapping_ = mapping;
    auto address = reinterpret_cast<std::uintptr_t>(mapping);
    address = (address + kHugePage - 1) & ~(kHugePage - 1);
    data_ = reinterpret_cast<void*>(address);
    if (huge) use_huge_pages();
}

// Only advice: without transparent huge pages the table still works.
void ZeroedPages::use_huge_pages() noexcept {
    if (data_ != nullptr) (void)::madvise(data_, huge_bytes_, MADV_HUGEPAGE);
}

void ZeroedPages::release() noexcept {
    if (mapping_ != nullptr) ::munmap(mapping_, mapping_bytes_);
}

#else

ZeroedPages::ZeroedPages(std::size_t bytes, bool /*huge*/) {
    mapping_ = std::calloc(bytes, 1);
    if (mapping_ == nullptr) throw std::bad_alloc();
    mapping_bytes_ = bytes;
    data_ = mapping_;
}

void ZeroedPages::use_huge_pages() noexcept {}

void ZeroedPages::release() noexcept { std::free(mapping_); }

#endif

ZeroedPages::~ZeroedPages() { release(); }

ZeroedPages::ZeroedPages(ZeroedPages&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      mapping_bytes_(std::exchange(other.mapping_bytes_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      huge_bytes_(std::exchange(other.huge_bytes_, 0)) {}

ZeroedPages& ZeroedPages::operator=(ZeroedPages&& other) noexcept {
    if (this != &other) {
        release();
        mapping_ = std::exchange(other.mapping_, nullptr);
        mapping_bytes_ = std::exchange(other.mapping_bytes_, 0);
        data_ = std::exchange(other.data_, nullptr);
        huge_bytes_ = std::exchange(other.huge_bytes_, 0);
    }
    return *this;
}

}  // namespace occrank::detail
