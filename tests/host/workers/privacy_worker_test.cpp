// The privacy worker's state machine over a recording shield: one holder at a time, the
// newest request of each session in a batch, and the ends by the controller, the session,
// the local user and the stop.
#include <gtest/gtest.h>

#include "host/workers/privacy_worker.hpp"

namespace zanur::host::workers {
namespace {

namespace dm = vexo::messages::display_msg;
using On = dm::privacy::On;
using Off = dm::privacy::Off;

struct ShieldLog {
    std::vector<std::string> calls;
    bool refuse = false;
    bool dismissed = false;
};

class RecordingShield final : public zanur::overlay::PrivacyShield {
public:
    explicit RecordingShield(std::shared_ptr<ShieldLog> log) : log_(std::move(log)) {}
    Result<void, std::string> show(const std::string& title, const std::string& subtitle, bool block) override {
        log_->calls.push_back("show " + title + " | " + subtitle + (block ? " | block" : ""));
        if (log_->refuse) return err(std::string("plateforme non prise en charge"));
        return {};
    }
    void hide() override { log_->calls.push_back("hide"); }
    bool take_stopped() override { return std::exchange(log_->dismissed, false); }

private:
    std::shared_ptr<ShieldLog> log_;
};

struct PrivacyPeer {
    std::uint64_t id;
    std::pair<mpsc<dm::PrivacyResult>::Sender, mpsc<dm::PrivacyResult>::Receiver> ch = mpsc<dm::PrivacyResult>::unbounded();
    // Each reply as "ok/on/block/reason/error".
    std::vector<std::string> replies() {
        std::vector<std::string> out;
        while (auto r = ch.second.try_recv()) {
            const auto& v = r.value();
            out.push_back(std::string(v.ok ? "ok" : "no") + (v.on ? " on" : " off") + (v.block_input ? " block" : "") +
                          (v.reason ? " " + *v.reason : "") + (v.error ? " " + *v.error : ""));
        }
        return out;
    }
    PrivacyMessage on(std::optional<std::string> message = std::nullopt, bool block = false) {
        return PrivacyWorkerRequest{id, On{std::move(message), block}, ch.first};
    }
    PrivacyMessage off() { return PrivacyWorkerRequest{id, Off{}, ch.first}; }
};

struct PrivacyFixture {
    std::shared_ptr<ShieldLog> shield = std::make_shared<ShieldLog>();
    std::shared_ptr<std::vector<std::string>> notices = std::make_shared<std::vector<std::string>>();
    PrivacyState state{std::make_unique<RecordingShield>(shield), PrivacyTexts{"Maintenance", "Ctrl + Alt + Échap"},
                       [n = notices](PrivacyNotice p) {
                           n->push_back(std::to_string(p.session) + (p.on ? " on" : " off") + (p.block_input ? " block" : "") +
                                        (p.reason ? " " + *p.reason : ""));
                       }};
    bool batch(std::vector<PrivacyMessage> messages) { return state.handle_batch(std::move(messages)); }
};

TEST(PrivacyWorker, OneHolderAtATime) {
    PrivacyFixture f;
    PrivacyPeer a{1}, b{2};
    f.batch({a.on(std::nullopt, true)});
    f.batch({b.on()});
    EXPECT_EQ(a.replies(), (std::vector<std::string>{"ok on block"}));
    EXPECT_EQ(b.replies(), (std::vector<std::string>{"no on busy"}));
    // B ends A's screen: both are told, the engine learns it was the controller.
    f.batch({b.off()});
    EXPECT_EQ(a.replies(), (std::vector<std::string>{"ok off"}));
    EXPECT_EQ(b.replies(), (std::vector<std::string>{"ok off"}));
    EXPECT_EQ(*f.notices, (std::vector<std::string>{"1 on block", "1 off controller"}));
    EXPECT_EQ(f.shield->calls, (std::vector<std::string>{"show Maintenance | Ctrl + Alt + Échap | block", "hide"}));
}

TEST(PrivacyWorker, SameRequestAgainIsNotShownAgain) {
    struct Case {
        const char* name;
        std::optional<std::string> first, second;
        bool shown_again;
    };
    const std::vector<Case> cases = {
        {"both default", std::nullopt, std::nullopt, false},
        {"same text", std::string("Réparation"), std::string("Réparation"), false},
        {"default then the default's text", std::nullopt, std::string("Maintenance"), true},
        {"other text", std::string("A"), std::string("B"), true},
    };
    for (const auto& c : cases) {
        PrivacyFixture f;
        PrivacyPeer a{1};
        f.batch({a.on(c.first)});
        f.batch({a.on(c.second)});
        EXPECT_EQ(a.replies(), (std::vector<std::string>{"ok on", "ok on"})) << c.name;
        EXPECT_EQ(f.shield->calls.size(), c.shown_again ? 2u : 1u) << c.name;
    }
}

TEST(PrivacyWorker, BatchesKeepTheNewestRequestOfEachLiveSession) {
    struct Case {
        const char* name;
        std::function<std::vector<PrivacyMessage>(PrivacyPeer&, PrivacyPeer&)> batch;
        std::vector<std::string> a_replies, b_replies;
        std::vector<std::string> notices;
    };
    const std::vector<Case> cases = {
        {"two equal requests: only the second is answered",
         [](PrivacyPeer& a, PrivacyPeer&) { return std::vector<PrivacyMessage>{a.on(), a.on()}; },
         {"ok on"}, {}, {"1 on"}},
        {"on then off of one session: only the off",
         [](PrivacyPeer& a, PrivacyPeer&) { return std::vector<PrivacyMessage>{a.on(), a.off()}; },
         {"ok off"}, {}, {}},
        {"on then the session's end: dropped",
         [](PrivacyPeer& a, PrivacyPeer&) { return std::vector<PrivacyMessage>{a.on(), SessionEnded{1}}; },
         {}, {}, {}},
        {"two sessions: the first served holds, the second is busy",
         [](PrivacyPeer& a, PrivacyPeer& b) { return std::vector<PrivacyMessage>{b.on(), a.on()}; },
         {"no on busy"}, {"ok on"}, {"2 on"}},
    };
    for (const auto& c : cases) {
        PrivacyFixture f;
        PrivacyPeer a{1}, b{2};
        EXPECT_TRUE(f.batch(c.batch(a, b)));
        EXPECT_EQ(a.replies(), c.a_replies) << c.name;
        EXPECT_EQ(b.replies(), c.b_replies) << c.name;
        EXPECT_EQ(*f.notices, c.notices) << c.name;
    }
}

TEST(PrivacyWorker, EndsOfTheHold) {
    struct Case {
        const char* name;
        std::function<void(PrivacyFixture&, PrivacyPeer&)> end;
        std::vector<std::string> holder_replies;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"session ended", [](PrivacyFixture& f, PrivacyPeer&) { f.batch({SessionEnded{1}}); }, {}, "disconnected"},
        {"local stop with a queued request", [](PrivacyFixture& f, PrivacyPeer& a) { f.batch({a.on(std::string("x")), LocalPrivacyStop{}}); },
         {"ok off local"}, "local"},
        {"dismissed on the host", [](PrivacyFixture& f, PrivacyPeer&) { f.shield->dismissed = true; f.state.on_idle(); },
         {"ok off local"}, "local"},
        {"stop", [](PrivacyFixture& f, PrivacyPeer&) { EXPECT_FALSE(f.batch({StopWorker{}})); f.state.finish(); }, {}, "stopped"},
    };
    for (const auto& c : cases) {
        PrivacyFixture f;
        PrivacyPeer a{1};
        f.batch({a.on()});
        (void)a.replies();
        c.end(f, a);
        EXPECT_EQ(a.replies(), c.holder_replies) << c.name;
        EXPECT_EQ(f.notices->back(), std::string("1 off ") + c.reason) << c.name;
        EXPECT_EQ(f.shield->calls.back(), "hide") << c.name;
        EXPECT_FALSE(f.state.holding()) << c.name;
    }
}

TEST(PrivacyWorker, AShieldThatCannotShowEndsTheHoldAndFails) {
    PrivacyFixture f;
    PrivacyPeer a{1};
    f.batch({a.on()});
    f.shield->refuse = true;
    f.batch({a.on(std::string("autre"))});
    EXPECT_EQ(a.replies(), (std::vector<std::string>{"ok on", "no off failed"}));
    EXPECT_EQ(*f.notices, (std::vector<std::string>{"1 on", "1 off failed"}));
    EXPECT_FALSE(f.state.holding());
    // Without a hold the shield is still told to hide.
    f.batch({a.on()});
    EXPECT_EQ(f.shield->calls.back(), "hide");
    EXPECT_EQ(a.replies(), (std::vector<std::string>{"no off failed"}));
}

TEST(PrivacyWorker, TheLoopEndsTheHoldWhenItsChannelCloses) {
    PrivacyFixture f;
    PrivacyPeer a{1};
    auto [tx, rx] = blocking_channel<PrivacyMessage>::channel();
    (void)tx.send(a.on(std::nullopt, true));
    { auto gone = std::move(tx); }
    run_privacy_worker(f.state, std::move(rx));
    EXPECT_EQ(a.replies(), (std::vector<std::string>{"ok on block"}));
    EXPECT_EQ(*f.notices, (std::vector<std::string>{"1 on block", "1 off stopped"}));
}

}  // namespace
}  // namespace zanur::host::workers
