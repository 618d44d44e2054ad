// The display-mode worker over a recording display-mode control: one session's change at a
// time, restores on every way out, the newest pending change of a session, and the flags
// shared with the engine.
#include <gtest/gtest.h>

#include "host/workers/display_mode_worker.hpp"

namespace zanur::host::workers {
namespace {

namespace dm = vexo::messages::display_msg;
using zanur::display::DisplayMode;

struct ScreenLog {
    std::vector<std::string> calls;
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> current{{0, {1920, 1080}}, {1, {1920, 1080}}};
    bool refuse = false;
};

DisplayMode listed_mode(std::uint32_t w, std::uint32_t h, bool current) {
    DisplayMode m;
    m.width = m.pixel_width = w;
    m.height = m.pixel_height = h;
    m.refresh_hz = 60;
    m.current = current;
    return m;
}

class RecordingModes final : public zanur::display::DisplayModeControl {
public:
    explicit RecordingModes(std::shared_ptr<ScreenLog> log) : log_(std::move(log)) {}
    std::vector<DisplayMode> modes(std::uint32_t screen) override {
        if (!log_->current.contains(screen)) return {};
        const auto cur = log_->current[screen];
        std::vector<DisplayMode> out;
        for (auto [w, h] : {std::pair{1920u, 1080u}, {1280u, 720u}, {1024u, 768u}})
            out.push_back(listed_mode(w, h, cur == std::pair{w, h}));
        return out;
    }
    Result<DisplayMode, std::string> set_mode(std::uint32_t screen, std::uint32_t w, std::uint32_t h) override {
        log_->calls.push_back("set " + std::to_string(screen) + " " + std::to_string(w) + "x" + std::to_string(h));
        if (log_->refuse) return err(std::string("refusé"));
        log_->current[screen] = {w, h};
        return listed_mode(w, h, true);
    }
    void restore() override {
        log_->calls.push_back("restore");
        for (auto& [s, c] : log_->current) c = {1920, 1080};
    }

private:
    std::shared_ptr<ScreenLog> log_;
};

struct ModePeer {
    std::uint64_t id;
    std::pair<mpsc<dm::DisplayResult>::Sender, mpsc<dm::DisplayResult>::Receiver> ch = mpsc<dm::DisplayResult>::unbounded();
    std::vector<std::string> replies() {
        std::vector<std::string> out;
        while (auto r = ch.second.try_recv()) {
            const auto& v = r.value();
            std::string t = v.ok ? "ok" : "no " + v.error.value_or("?");
            if (v.screen) t += " " + std::to_string(*v.screen) + ":" + std::to_string(*v.width) + "x" + std::to_string(*v.height);
            if (v.restored) t += " restored";
            out.push_back(t);
        }
        return out;
    }
    DisplayModeMessage set(std::uint32_t screen, std::uint32_t w, std::uint32_t h) {
        return DisplayWorkerRequest{id, dm::display::Set{screen, w, h, dm::DisplayMatch::Fit}, ch.first};
    }
    DisplayModeMessage restore() { return DisplayWorkerRequest{id, dm::display::Restore{}, ch.first}; }
};

struct ModeFixture {
    std::shared_ptr<ScreenLog> screens = std::make_shared<ScreenLog>();
    DisplayModeFlags flags{std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false)};
    DisplayModeState state{std::make_unique<RecordingModes>(screens), flags};
    // Queues the messages as one burst, then serves every job.
    void run(std::vector<DisplayModeMessage> messages) {
        for (auto& m : messages) ASSERT_TRUE(state.accept(std::move(m)));
        while (state.run_next_job()) {
        }
    }
};

TEST(DisplayModeWorker, Scenarios) {
    struct Case {
        const char* name;
        std::function<void(ModeFixture&, ModePeer&, ModePeer&)> steps;
        std::vector<std::string> a, b, calls;
        bool controller_flag;
    };
    const std::vector<Case> cases = {
        {"a change, then the session restores",
         [](ModeFixture& f, ModePeer& a, ModePeer&) { f.run({a.set(0, 1280, 720)}), f.run({a.restore()}); },
         {"ok 0:1280x720", "ok restored"}, {}, {"set 0 1280x720", "restore"}, false},
        {"another session is busy while the mode is in force",
         [](ModeFixture& f, ModePeer& a, ModePeer& b) { f.run({a.set(0, 1280, 720), b.set(0, 1024, 768)}), f.run({b.restore()}); },
         {"ok 0:1280x720"}, {"no busy", "ok restored"}, {"set 0 1280x720"}, true},
        {"another screen restores all first",
         [](ModeFixture& f, ModePeer& a, ModePeer&) { f.run({a.set(0, 1280, 720)}), f.run({a.set(1, 1024, 768)}); },
         {"ok 0:1280x720", "ok 1:1024x768"}, {}, {"set 0 1280x720", "restore", "set 1 1024x768"}, true},
        {"the mode in force is not set again",
         [](ModeFixture& f, ModePeer& a, ModePeer&) { f.run({a.set(0, 1920, 1080)}); },
         {"ok 0:1920x1080"}, {}, {}, false},
        {"restore by a session that changed nothing",
         [](ModeFixture& f, ModePeer& a, ModePeer& b) { f.run({a.set(0, 1280, 720), b.restore()}); },
         {"ok 0:1280x720"}, {"ok restored"}, {"set 0 1280x720"}, true},
        {"a pending change replaced by a newer one: only the newer is answered",
         [](ModeFixture& f, ModePeer& a, ModePeer&) { f.run({a.set(0, 1280, 720), a.set(0, 1024, 768)}); },
         {"ok 0:1024x768"}, {}, {"set 0 1024x768"}, true},
        {"the end of the session restores",
         [](ModeFixture& f, ModePeer& a, ModePeer&) { f.run({a.set(0, 1280, 720), SessionEnded{1}}); },
         {"ok 0:1280x720"}, {}, {"set 0 1280x720", "restore"}, false},
        {"the end of another session changes nothing",
         [](ModeFixture& f, ModePeer& a, ModePeer&) { f.run({a.set(0, 1280, 720), SessionEnded{2}}); },
         {"ok 0:1280x720"}, {}, {"set 0 1280x720"}, true},
        {"a mode chosen on the host keeps controllers out",
         [](ModeFixture& f, ModePeer& a, ModePeer&) { f.flags.local_mode_active->store(true), f.run({a.set(0, 1280, 720)}); },
         {"no busy"}, {}, {}, false},
        {"a refused mode",
         [](ModeFixture& f, ModePeer& a, ModePeer&) { f.screens->refuse = true, f.run({a.set(0, 1280, 720)}); },
         {"no denied"}, {}, {"set 0 1280x720"}, false},
        {"a screen without modes",
         [](ModeFixture& f, ModePeer& a, ModePeer&) { f.run({a.set(5, 1280, 720)}); },
         {"no failed"}, {}, {}, false},
    };
    for (const auto& c : cases) {
        ModeFixture f;
        ModePeer a{1}, b{2};
        c.steps(f, a, b);
        EXPECT_EQ(a.replies(), c.a) << c.name;
        EXPECT_EQ(b.replies(), c.b) << c.name;
        EXPECT_EQ(f.screens->calls, c.calls) << c.name;
        EXPECT_EQ(f.flags.controller_mode_changed->load(), c.controller_flag) << c.name;
    }
}

TEST(DisplayModeWorker, ASessionGoneBeforeItsAnswerKeepsNothingChanged) {
    ModeFixture f;
    ModePeer a{1};
    auto request = a.set(0, 1280, 720);
    ASSERT_TRUE(f.state.accept(std::move(request)));
    { auto gone = std::move(a.ch.second); }
    while (f.state.run_next_job()) {
    }
    // Gone before it was served: nothing is tried.
    EXPECT_TRUE(f.screens->calls.empty());
}

TEST(DisplayModeWorker, TheLoopRestoresAtStopAndDropsWhatIsLeft) {
    ModeFixture f;
    ModePeer a{1}, b{2};
    auto [tx, rx] = blocking_channel<DisplayModeMessage>::channel();
    (void)tx.send(a.set(0, 1280, 720));
    (void)tx.send(StopWorker{});
    (void)tx.send(b.set(0, 1024, 768));
    run_display_mode_worker(f.state, std::move(rx));
    // The stop came in the same burst as the change: nothing was served, nothing is left changed.
    EXPECT_TRUE(a.replies().empty());
    EXPECT_TRUE(b.replies().empty());
    EXPECT_TRUE(f.screens->calls.empty());

    ModeFixture g;
    auto [tx2, rx2] = blocking_channel<DisplayModeMessage>::channel();
    (void)tx2.send(a.set(0, 1280, 720));
    { auto gone = std::move(tx2); }
    run_display_mode_worker(g.state, std::move(rx2));
    EXPECT_EQ(a.replies(), (std::vector<std::string>{"ok 0:1280x720"}));
    EXPECT_EQ(g.screens->calls, (std::vector<std::string>{"set 0 1280x720", "restore"}));
}

TEST(DisplayModeWorker, StartsOnlyWithModesOnScreenZero) {
    auto screens = std::make_shared<ScreenLog>();
    screens->current.clear();
    EXPECT_FALSE(start_display_mode_worker(std::make_unique<RecordingModes>(screens), {}));
    auto live = start_display_mode_worker(std::make_unique<RecordingModes>(std::make_shared<ScreenLog>()), {});
    ASSERT_TRUE(live);
    live->stop();
}

}  // namespace
}  // namespace zanur::host::workers
