// Zero-filled memory straight from the operating system, for the big count
// tables: untouched pages cost nothing, and huge pages cut the TLB misses
// that random increments into a 4 MB table would otherwise take.
#pragma once

#include <cstddef>

namespace occrank::detail {

class ZeroedPages {
public:
    ZeroedPages() = default;
    // huge: back the memory with huge pages where the system allows; each
    // first touch then zeroes a whole 2 MB page.
    ZeroedPages(std::size_t bytes, bool huge);

    // Asks for huge pages after all, for the parts not yet touched.
    void use_huge_pages() noexcept;
    ~ZeroedPages();
    ZeroedPages(ZeroedPages&& other) noexcept;
    ZeroedPages& operator=(ZeroedPages&& other) noexcept;
    ZeroedPages(const ZeroedPages&) = delete;
    ZeroedPages& operator=(const ZeroedPages&) = delete;

    void* data() const noexcept { return data_; }

private:
    void release() noexcept;

    void* mapping_ = nullptr;
    std::size_t mapping_bytes_ = 0;
    void* data_ = nullptr;
    std::size_t huge_bytes_ = 0;
};

}  // namespace occrank::detail
