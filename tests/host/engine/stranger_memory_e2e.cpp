// The memory a churn of strangers freed goes back to the system once they stop coming: their
// places end in the admission's tables, and the engine's tick after a quiet spell gives back the
// pages that the allocator kept of their buffers. It looks at glibc's heap, which a sanitizer's
// allocator replaces: it runs on the optimised build, with the end-to-end tests.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "host/engine/command_loop.hpp"
#include "host/engine/engine_state_fixture.hpp"
#include "host/net/admission.hpp"
#include "admission/stranger_churn.hpp"

namespace zanur {
namespace {

#if defined(__GLIBC__) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)

// The whole pages inside a buffer.
struct BufferPages {
    std::uintptr_t first = 0;
    std::size_t count = 0;
};

BufferPages pages_inside(const std::vector<char>& buffer) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t end = (start + buffer.size()) / page * page;
    return {first, end > first ? (end - first) / page : 0};
}

// How many of the pages are in memory. Only their addresses are used: nothing there is read.
std::size_t pages_in_memory(const std::vector<BufferPages>& buffers) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t n = 0;
    std::vector<unsigned char> in_memory;
    for (const auto& b : buffers) {
        in_memory.assign(b.count, 0);
        // Pages no longer mapped at all are not in memory either.
        if (mincore(reinterpret_cast<void*>(b.first), b.count * page, in_memory.data()) != 0) continue;
        for (const unsigned char v : in_memory) n += v & 1;
    }
    return n;
}

TEST(StrangerMemory, GoesBackOnceAChurnOfStrangersIsOver) {
    test::EngineUnderTest e;
    const auto& admissions = e.state().context->tables.admissions;
    constexpr std::size_t strangers = 2 * admission::release_after_strangers;
    constexpr std::size_t buffer_size = 64 * 1024;

    // Strangers from as many addresses, each holding a place and a buffer, among connections
    // that stay: the buffers that stay keep the strangers' from merging into one block at the
    // end of the heap, which the allocator would give back by itself.
    struct Stranger {
        host::net::AdmissionGuard place;
        std::vector<char> buffer;
    };
    std::vector<Stranger> strangers_here;
    std::vector<std::vector<char>> staying;
    strangers_here.reserve(strangers);
    staying.reserve(strangers);
    for (std::size_t i = 0; i < strangers; ++i) {
        const std::string address = "10.9." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
        auto admitted = host::net::admit_connection(admissions, host::net::AdmissionTable::FirstByte, address, i + 1,
                                                    host::net::AdmissionClock::now());
        ASSERT_TRUE(admitted) << address;
        strangers_here.push_back(Stranger{std::move(admitted->guard), std::vector<char>(buffer_size, 'x')});
        staying.emplace_back(buffer_size, 'y');
    }
    std::vector<BufferPages> pages;
    std::size_t total = 0;
    for (const auto& s : strangers_here) {
        pages.push_back(pages_inside(s.buffer));
        total += pages.back().count;
    }

    // They all leave: their places end and their buffers are freed, kept by the allocator.
    strangers_here.clear();
    ASSERT_GE(pages_in_memory(pages), total * 3 / 4) << "the allocator gave the pages back by itself";

    // The tick once none has left for the quiet spell.
    host::engine::on_tick(e.state(), 1, host::net::AdmissionClock::now() + admission::release_quiet);
    EXPECT_LE(pages_in_memory(pages), total / 4) << "of " << total << " pages the strangers freed";
}
#endif

}  // namespace
}  // namespace zanur
