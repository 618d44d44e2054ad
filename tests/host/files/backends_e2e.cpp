// Many workers at once on one shared back end, as the sessions' file workers use it.
#include <gtest/gtest.h>

#include <thread>

#include "host/files/drives_backend.hpp"
#include "host/files/upload.hpp"
#include "temp_tree.hpp"

namespace zanur::host::files {
namespace {

using test::TempTree;

struct TwoDrives final : DriveSource {
    DriveMap map;
    DriveMap drives() override { return map; }
};

TEST(FileBackends, ParallelUploadsReadsAndListingsOnSharedDrives) {
    TempTree c, d;
    auto source = std::make_unique<TwoDrives>();
    source->map = {{"C:", c.path()}, {"D:", d.path()}};
    auto backend = std::make_shared<DrivesBackend>(std::move(source), std::nullopt);
    constexpr int workers = 8;
    constexpr int chunks = 64;
    std::vector<std::string> failures(workers);
    {
        std::vector<std::jthread> threads;
        for (int w = 0; w < workers; ++w) {
            threads.emplace_back([&, w] {
                const std::string drive = w % 2 ? "d:" : "C:";
                const std::string name = "file" + std::to_string(w) + ".bin";
                const std::vector<std::string_view> path = {drive, name};
                std::string expected;
                auto up = backend->write(path, false, std::nullopt, chunks * 1024);
                if (!up.ok()) {
                    failures[w] = "open";
                    return;
                }
                for (int i = 0; i < chunks; ++i) {
                    std::vector<std::uint8_t> chunk(1024, static_cast<std::uint8_t>(w * 31 + i));
                    expected.append(chunk.begin(), chunk.end());
                    if (!up->sink->write(chunk).ok()) failures[w] = "write";
                    // Others list and read the same folder meanwhile.
                    if (i % 8 == 0 && !backend->list_dir(std::vector<std::string_view>{drive}).ok())
                        failures[w] = "list";
                }
                if (!up->sink->commit().ok()) failures[w] = "commit";
                std::string got;
                for (std::uint64_t off = 0;; off += 5000) {
                    auto r = backend->read_range(path, off, 5000);
                    if (!r.ok()) {
                        failures[w] = "read";
                        break;
                    }
                    if (r->empty()) break;
                    got.append(r->begin(), r->end());
                }
                if (got != expected) failures[w] += " content";
            });
        }
    }
    for (int w = 0; w < workers; ++w) EXPECT_EQ(failures[w], "") << w;
    auto listed_c = backend->list_dir(std::vector<std::string_view>{"C:"});
    auto listed_d = backend->list_dir(std::vector<std::string_view>{"D:"});
    ASSERT_TRUE(listed_c.ok() && listed_d.ok());
    EXPECT_EQ(listed_c->size() + listed_d->size(), static_cast<std::size_t>(workers));
    // No temporary was left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(c.path()), {}) +
                  std::distance(std::filesystem::directory_iterator(d.path()), {}),
              workers);
}

}  // namespace
}  // namespace zanur::host::files
