// The address handler is started with the address as its one argument: a stand-in xdg-open on
// PATH records the arguments it got; refused addresses never start it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/engine_launcher.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/temp_dir.hpp"

namespace zanur::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(OpenUrl, TheAddressIsOneArgumentOfXdgOpen) {
    const ::zanur::test::TempDir scratch("zanur-open-url");
    const fs::path& folder = scratch.path();
    const fs::path record = folder / "calls";
    {
        std::ofstream script(folder / "xdg-open");
        script << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << record.string() << "'\n";
    }
    fs::permissions(folder / "xdg-open", fs::perms::owner_all);
    const std::string path = folder.string() + ":" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);

    // Every call that starts the handler does it on a thread of its own, which ends once the
    // handler has: the calls are all done when only the threads from before are left.
    const auto threads = [] {
        return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator{});
    };
    const auto threads_before = threads();
    app::open_url("https://zanur.example/file:///etc/passwd");  // a web address, opened
    app::open_url("file:///etc/passwd");
    app::open_url("https://zanur.example/a b");
    app::open_url("https://zanur.example/$(touch${IFS}" + (folder / "pwned").string() + ")");
    app::open_url("https://zanur.example/last");  // a control: the wait below sees a handler's call

    const auto read = [&] {
        std::ifstream in(record);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    };
    std::string calls;
    EXPECT_TRUE(eventually([&] {
        calls = read();
        return calls.find("1|https://zanur.example/last\n") != std::string::npos && threads() == threads_before;
    })) << calls;
    EXPECT_NE(calls.find("1|https://zanur.example/file:///etc/passwd\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("1|https://zanur.example/$(touch${IFS}"), std::string::npos) << calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 3) << calls;
    EXPECT_FALSE(fs::exists(folder / "pwned"));
}

}  // namespace
}  // namespace zanur::test
