// Zero-filled memory for the count tables, which grow as values arrive.
// Small tables come from the heap, so a short run costs next to nothing.
// On Linux big ones come straight from the system, where untouched pages
// cost nothing, growth moves pages instead of copying them, and huge pages
// cut the TLB misses that random increments into a big table would take.
#pragma once

#include <cstddef>

namespace occrank::detail {

class ZeroedPages {
public:
    ZeroedPages() = default;
    // At least `bytes` of zeros.
    explicit ZeroedPages(std::size_t bytes);
    ~ZeroedPages();
    ZeroedPages(ZeroedPages&& other) noexcept;
    ZeroedPages& operator=(ZeroedPages&& other) noexcept;
    ZeroedPages(const ZeroedPages&) = delete;
    ZeroedPages& operator=(const ZeroedPages&) = delete;

    // Makes room for at least `bytes`, keeping the contents: what was added
    // reads as zeros. data() may move; on failure (std::bad_alloc) nothing changes.
    void grow(std::size_t bytes);

    // Asks for huge pages, for the parts not yet touched, now and after any
    // growth. Only advice, and taken only once the memory spans a whole huge
    // page: below that, a first touch would zero far more than it uses.
    void use_huge_pages() noexcept;

    // Makes the pages present now, in one system call rather than a fault
    // (or two: a read, then a write) for each. Only advice: where the
    // system cannot, the pages come as they are touched.
    void populate() noexcept;

    void* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return bytes_; }

private:
    void release() noexcept;

    void* data_ = nullptr;
    std::size_t bytes_ = 0;
    bool mapped_ = false;
    bool huge_ = false;
};

}  // namespace occrank::detail
