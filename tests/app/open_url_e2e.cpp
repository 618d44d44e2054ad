// The address handler is started with the address as its one argument: a stand-in xdg-open on
// PATH records the arguments it got; refused addresses never start it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>
#include <vector>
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
    app::open_url("https://zanur.example/file:///etc/passwd", {});  // a web address, opened
    app::open_url("file:///etc/passwd", {});
    app::open_url("https://zanur.example/a b", {});
    app::open_url("https://zanur.example/$(touch${IFS}" + (folder / "pwned").string() + ")", {});
    app::open_url("https://zanur.example/last", {});  // a control: the wait below sees a handler's call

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

// A handler that fails (a browser refusing to run as root makes xdg-open end with 4) is said in
// one line naming the address; one that succeeds says nothing.
TEST(OpenUrl, AHandlerThatFailsIsSaidInALine) {
    const ::zanur::test::TempDir scratch("zanur-open-url-fails");
    const fs::path& folder = scratch.path();
    {
        std::ofstream script(folder / "xdg-open");
        script << "#!/bin/sh\ncase \"$1\" in *fails) exit 4;; esac\nexit 0\n";
    }
    fs::permissions(folder / "xdg-open", fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (folder.string() + ":" + old_path).c_str(), 1);
    std::mutex lock;
    std::vector<std::string> said;
    const auto say = [&](std::string_view line) {
        std::lock_guard guard(lock);
        said.emplace_back(line);
    };
    app::open_url("https://zanur.example/opens", say);
    app::open_url("https://zanur.example/fails", say);
    EXPECT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return !said.empty();
    }));
    std::this_thread::sleep_for(300ms);  // the handler that succeeded has ended by now, silently
    ::setenv("PATH", old_path.c_str(), 1);
    std::lock_guard guard(lock);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("https://zanur.example/fails"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("code 4"), std::string::npos) << said[0];
    EXPECT_EQ(said[0].find("root") != std::string::npos, ::geteuid() == 0) << said[0];
}

}  // namespace
}  // namespace zanur::test
