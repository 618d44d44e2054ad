// File requests in a session: handed to the session's own file worker, answered through its
// reply channel, within what the session may currently see of the host's files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "fixtures/temp_dir.hpp"
#include "host/files/backend.hpp"
#include "host/session/active/active_support.hpp"
#include "host/session/active/dispatch.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
using host::session::active::DispatchOutcome;
using Bytes = std::vector<std::uint8_t>;

DispatchOutcome dispatch(host::session::active::ActiveSession& s, const Bytes& m) {
    return host::session::active::dispatch_message(s, m, std::chrono::steady_clock::now());
}

struct FilesFixture {
    ::zanur::test::TempDir scratch{"zanur-session-files"};
    std::filesystem::path dir = scratch.path();
    std::optional<test::ActiveFixture> f;  // stops before its folder goes

    explicit FilesFixture(bool offered = true) {
        std::ofstream(dir / "report.txt") << "hello";
        host::context::EngineConfig config;
        if (offered) {
            auto access = std::make_shared<host::files::FileAccess>();
            access->backend = host::files::resolve_root(dir.string());
            config.file_access = access;
        }
        f.emplace(std::move(config));
    }
    void grant_files(bool on) {
        f->kit.access->modify([&](host::context::AccessView& v) {
            if (on) v.permissions.insert(access::Permission::Files);
            else v.permissions.erase(access::Permission::Files);
        });
    }
    // The worker's next reply batch, put through the session's reply handler; what reached
    // the controller comes back.
    std::vector<Bytes> answer() {
        auto& s = *f->s;
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (s.files.replies && std::chrono::steady_clock::now() < end) {
            if (auto r = s.files.replies->try_recv()) {
                if (r->answers_request && s.files.requests_in_flight > 0) --s.files.requests_in_flight;
                EXPECT_EQ(host::session::active::handle_file_replies(s, std::move(r).value()), std::nullopt);
                return f->sent();
            }
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "no answer from the file worker";
        return {};
    }
};

std::string text_of(const Bytes& m) { return std::string(m.begin() + 1, m.end()); }

// A listing is answered by the session's file worker (code 72, the request's id): with the files
// permission it lists the folder, without it the answer refuses and lists nothing.
TEST(SessionFiles, AListingIsAnsweredByTheSessionsWorkerAsThePermissionAllows) {
    for (const bool granted : {true, false}) {
        SCOPED_TRACE(granted ? "files permitted" : "files not permitted");
        FilesFixture x;
        x.grant_files(granted);
        ASSERT_EQ(dispatch(*x.f->s, test::message_of(64, R"({"id":5,"path":"/"})")), DispatchOutcome::Continue);
        EXPECT_EQ(x.f->s->files.requests_in_flight, 1u);
        const auto out = x.answer();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0][0], 72);
        const std::string text = text_of(out[0]);
        EXPECT_NE(text.find(R"("id":5)"), std::string::npos) << text;
        EXPECT_EQ(text.find("report.txt") != std::string::npos, granted) << text;
        EXPECT_EQ(text.find(R"("ok":false)") != std::string::npos, !granted) << text;
        EXPECT_EQ(x.f->s->files.requests_in_flight, 0u);
    }
}

// While another participant holds exclusive control this session may read but not write.
TEST(SessionFiles, AViewerMayReadButNotWrite) {
    struct Case {
        const char* name;
        std::optional<host::core::ConnectionId> controller;
        bool created;
    };
    const Case cases[] = {{"holds control", 9, true}, {"another holds control", 4, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FilesFixture x;
        x.grant_files(true);
        x.f->kit.control->modify([&](host::context::ControlView& v) {
            v.exclusive = true;
            v.controller = c.controller;
        });
        ASSERT_EQ(dispatch(*x.f->s, test::message_of(69, R"({"id":8,"path":"/","name":"new","op":"mkdir"})")),
                  DispatchOutcome::Continue);
        const auto out = x.answer();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(std::filesystem::is_directory(x.dir / "new"), c.created) << text_of(out[0]);
    }
}

TEST(SessionFiles, AHostWithoutFilesTreatsFileRequestsAsViolations) {
    FilesFixture x(false);
    EXPECT_EQ(dispatch(*x.f->s, test::message_of(64, R"({"id":7,"path":"/"})")),
              DispatchOutcome::ProtocolViolation);
    EXPECT_FALSE(x.f->s->files.worker);
}

}  // namespace
}  // namespace zanur
