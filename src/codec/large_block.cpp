#include "codec/large_block.hpp"

#include <sys/mman.h>

#include <new>

namespace zanur::codec {

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

LargeBlock::LargeBlock(std::size_t size) : size_(size) {
    if (size < large_block_min) {
        small_.reset(new std::uint8_t[size == 0 ? 1 : size]);
        data_ = small_.get();
        return;
    }
    // One huge page more than needed, so that an aligned start fits; the ends beyond the aligned
    // part are unmapped again.
    const std::size_t body = round_up(size, huge_page);
    const std::size_t asked = body + huge_page;
    void* p = mmap(nullptr, asked, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = round_up(start, huge_page);
    if (aligned > start) munmap(p, aligned - start);
    if (const std::size_t tail = start + asked - (aligned + body); tail > 0)
        munmap(reinterpret_cast<void*>(aligned + body), tail);
    mapped_ = reinterpret_cast<void*>(aligned);
    mapped_size_ = body;
    // Only advice: without huge pages the block works the same, one fault per page.
    (void)madvise(mapped_, mapped_size_, MADV_HUGEPAGE);
    data_ = static_cast<std::uint8_t*>(mapped_);
}

LargeBlock::~LargeBlock() {
    if (mapped_) munmap(mapped_, mapped_size_);
}

}  // namespace zanur::codec
