// Scratch blocks of megabytes that live for one message (a full screen's tile stream, deflate's
// output). A fresh block's pages are faulted in on first touch, and for a full screen those
// faults, one per 4 KiB, cost more than the copies into it: a large block is therefore laid out
// on 2 MiB boundaries and offered to the kernel for huge pages, one fault per 2 MiB. It still
// goes back to the system when the message is done, so nothing stays resident between messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zanur::codec {

// From this size on a block is mapped on its own, in huge pages where the system offers them.
inline constexpr std::size_t large_block_min = std::size_t{2} << 20;

class LargeBlock {
public:
    // Uninitialised room for `size` bytes; throws std::bad_alloc like new[] when there is none.
    explicit LargeBlock(std::size_t size);
    ~LargeBlock();
    LargeBlock(const LargeBlock&) = delete;
    LargeBlock& operator=(const LargeBlock&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<std::uint8_t[]> small_;  // below large_block_min
    void* mapped_ = nullptr;                 // else the mapping, `mapped_size_` bytes
    std::size_t mapped_size_ = 0;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace zanur::codec
