// The virtual-display worker over the simulated driver: its replies and list, the crash record
// it keeps, the catch-up after a crash (also of a real process killed while it held screens),
// and the file store of the record.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "fixtures/temp_dir.hpp"
#include "host/workers/virtual_display_worker.hpp"
#include "platform/recovery/le_bytes.hpp"
#include "platform/sim/virtual_displays.hpp"

namespace zanur::host::workers {
namespace {

namespace dm = vexo::messages::display_msg;
using Add = dm::vdisplay::Add;
using Remove = dm::vdisplay::Remove;

struct VdNotices {
    std::vector<std::pair<std::optional<std::uint64_t>, std::string>> lines;
    int screen_changes = 0;
};

// A persistence that counts its writes and keeps the last text.
struct CountingStore final : StatePersistence {
    std::shared_ptr<MemoryStatePersistence> inner = std::make_shared<MemoryStatePersistence>();
    std::shared_ptr<int> writes = std::make_shared<int>(0);
    std::optional<std::string> load() override { return inner->load(); }
    void save(const std::string& t) override { ++*writes, inner->save(t); }
    void clear() override { ++*writes, inner->clear(); }
};

struct VdSession {
    std::uint64_t id;
    std::pair<mpsc<dm::VdisplayResult>::Sender, mpsc<dm::VdisplayResult>::Receiver> channel =
        mpsc<dm::VdisplayResult>::unbounded();
    std::vector<dm::VdisplayResult> replies() {
        std::vector<dm::VdisplayResult> out;
        while (auto r = channel.second.try_recv()) out.push_back(std::move(r).value());
        return out;
    }
};

struct VdFixture {
    std::shared_ptr<sim::SimVirtualDisplays> sim = std::make_shared<sim::SimVirtualDisplays>();
    std::shared_ptr<VdNotices> notices = std::make_shared<VdNotices>();
    CountingStore* store = nullptr;
    std::shared_ptr<MemoryStatePersistence> record;
    std::shared_ptr<int> writes;
    std::optional<watch<VirtualDisplays>::Receiver> list;
    std::unique_ptr<VirtualDisplayState> state;
    std::pair<blocking_channel<VirtualDisplayMessage>::Sender, blocking_channel<VirtualDisplayMessage>::Receiver> ch =
        blocking_channel<VirtualDisplayMessage>::channel();

    VdFixture() {
        sim->database.modes = {{0, 0}};
        sim->database.paths = {{0x1000, 0, 1, true, 0u, std::nullopt}};
        sim->layout = sim->database;
        auto p = sim::virtual_display_platform(sim);
        p.sleep = [](std::chrono::milliseconds) {};
        auto s = std::make_unique<CountingStore>();
        record = s->inner;
        writes = s->writes;
        auto [tx, rx] = watch<VirtualDisplays>::channel(VirtualDisplays{});
        list = std::move(rx);
        state = std::make_unique<VirtualDisplayState>(zanur::display::new_virtual_display(std::move(p)), std::move(s),
                                                      hooks(), std::move(tx), 5120);
    }
    VirtualDisplayHooks hooks() {
        return {[n = notices](std::optional<std::uint64_t> s, std::string t) { n->lines.emplace_back(s, std::move(t)); },
                [n = notices] { ++n->screen_changes; }};
    }
    void send(VdSession& s, dm::VdisplayRequest r) { (void)ch.first.send(VdisplayWorkerRequest{s.id, std::move(r), s.channel.first}); }
    void send(VirtualDisplayMessage m) { (void)ch.first.send(std::move(m)); }
    // Serves what was sent, then stops the worker (which removes what is left).
    void run_to_stop() {
        (void)ch.first.send(StopWorker{});
        run_virtual_display_worker(*state, std::move(ch.second));
    }
    // Serves what was sent without stopping.
    void serve() {
        while (auto m = ch.second.try_recv()) state->handle(std::move(m).value());
    }
    std::vector<std::uint32_t> removed_handles() const {
        std::vector<std::uint32_t> out;
        for (const auto& r : sim->requests)
            if (r.code == zanur::display::CODE_REMOVE) out.push_back(zanur::recovery::le::get_u32(r.input, 4));
        return out;
    }
};

std::vector<std::uint32_t> ids_in(const std::vector<dm::VdisplayInfo>& list) {
    std::vector<std::uint32_t> out;
    for (const auto& d : list) out.push_back(d.id);
    return out;
}

TEST(VirtualDisplayWorker, AddsUpToFourScreensAndAnswersWithTheList) {
    VdFixture f;
    VdSession a{1};
    for (int i = 0; i < 5; ++i) f.send(a, Add{1920, 1080, 60, false});
    f.serve();
    const auto r = a.replies();
    ASSERT_EQ(r.size(), 5u);
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(r[i].ok);
        EXPECT_EQ(r[i].op, dm::VdisplayOp::Add);
        EXPECT_EQ(r[i].id, i + 1);
        EXPECT_EQ(r[i].displays.size(), i + 1);
    }
    EXPECT_FALSE(r[4].ok);
    EXPECT_EQ(r[4].error, "limit");
    EXPECT_EQ(ids_in(r[4].displays), (std::vector<std::uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(ids_in(f.list->get()), (std::vector<std::uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(f.notices->screen_changes, 4);
    EXPECT_EQ(f.notices->lines.front().second, "écran virtuel 1 créé (1920×1080 à 60 Hz)");
    EXPECT_EQ(f.record->load(), "{\"handles\":[1,2,3,4],\"pid\":5120,\"replace\":false,\"v\":1}");
}

TEST(VirtualDisplayWorker, RefusalsTable) {
    struct Case {
        const char* name;
        std::vector<Add> before;
        Add request;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {"width 479", {}, {479, 1080, 60, false}, "invalid"},
        {"width 4097", {}, {4097, 1080, 60, false}, "invalid"},
        {"too many pixels", {}, {4096, 2200, 60, false}, "invalid"},
        {"refresh 23", {}, {1920, 1080, 23, false}, "invalid"},
        {"refresh 145", {}, {1920, 1080, 145, false}, "invalid"},
        {"second replace", {{1920, 1080, 60, true}}, {1280, 720, 60, true}, "busy"},
        {"plain beside a replace", {{1920, 1080, 60, true}}, {1280, 720, 60, false}, std::nullopt},
        {"edges", {}, {480, 4096, 144, false}, std::nullopt},
    };
    for (const auto& c : cases) {
        VdFixture f;
        VdSession a{1};
        for (const auto& b : c.before) f.send(a, b);
        f.serve();
        (void)a.replies();
        f.send(a, c.request);
        f.serve();
        const auto r = a.replies();
        ASSERT_EQ(r.size(), 1u) << c.name;
        EXPECT_EQ(r[0].error, c.error) << c.name;
        EXPECT_EQ(r[0].ok, !c.error) << c.name;
        EXPECT_EQ(r[0].displays.size(), c.before.size() + (c.error ? 0 : 1)) << c.name;
    }
}

TEST(VirtualDisplayWorker, RemoveServesOnlyTheSessionsOwnScreens) {
    VdFixture f;
    VdSession a{1}, b{2};
    f.send(a, Add{1920, 1080, 60, false});
    f.send(b, Add{1280, 720, 60, false});
    f.send(a, Add{1024, 768, 60, false});
    f.serve();
    (void)a.replies(), (void)b.replies();

    f.send(a, Remove{2});  // b's
    f.serve();
    auto r = a.replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].error, "unknown");
    EXPECT_EQ(r[0].op, dm::VdisplayOp::Remove);

    f.send(a, Remove{});
    f.serve();
    r = a.replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].ok);
    EXPECT_EQ(ids_in(r[0].displays), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(f.removed_handles(), (std::vector<std::uint32_t>{1, 3}));

    // Nothing left to remove: answered ok, the record is not touched.
    const int writes = *f.writes;
    f.send(a, Remove{});
    f.serve();
    r = a.replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].ok);
    EXPECT_EQ(*f.writes, writes);

    // A removed id is never given again.
    f.send(a, Add{1920, 1080, 60, false});
    f.serve();
    EXPECT_EQ(a.replies().at(0).id, 4u);
}

TEST(VirtualDisplayWorker, IdsWrapPastZero) {
    VdFixture f;
    VdSession a{1};
    f.state->set_next_id(0xFFFF'FFFFu);
    f.send(a, Add{1920, 1080, 60, false});
    f.send(a, Add{1920, 1080, 60, false});
    f.serve();
    const auto r = a.replies();
    EXPECT_EQ(r[0].id, 0xFFFF'FFFFu);
    EXPECT_EQ(r[1].id, 1u);
}

TEST(VirtualDisplayWorker, AFailedRemovalStaysInTheRecord) {
    VdFixture f;
    VdSession a{1};
    f.send(a, Add{1920, 1080, 60, true});
    f.send(a, Add{1280, 720, 60, false});
    f.serve();
    (void)a.replies();
    f.sim->remove_failure = "Le périphérique ne fonctionne pas.";
    f.send(a, Remove{1});
    f.serve();
    auto r = a.replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].error, "failed");
    EXPECT_EQ(ids_in(f.list->get()), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(f.notices->lines.back().second, "écran virtuel 1 retiré (à la demande) : échec du système");
    f.sim->remove_failure.reset();
    f.send(a, Remove{});
    f.serve();
    EXPECT_TRUE(a.replies().at(0).ok);
    // The failed screen's handle is still there for the next start, with the physical screens aside.
    EXPECT_EQ(f.record->load(), "{\"handles\":[1],\"pid\":5120,\"replace\":true,\"v\":1}");
}

TEST(VirtualDisplayWorker, AnAddRefusedByTheSystemChangesNothing) {
    VdFixture f;
    VdSession a{1};
    f.sim->add_failure = "Accès refusé.";
    f.send(a, Add{1920, 1080, 60, false});
    f.serve();
    const auto r = a.replies();
    EXPECT_EQ(r.at(0).error, "failed");
    EXPECT_EQ(f.notices->lines.at(0).second,
              "écran virtuel 1920×1080 à 60 Hz refusé par le système (échec : ajout refusé : Accès refusé.)");
    EXPECT_EQ(*f.writes, 0);
    EXPECT_EQ(f.notices->screen_changes, 0);
}

TEST(VirtualDisplayWorker, SessionsThatAreGoneGetNoScreen) {
    VdFixture f;
    VdSession a{1}, b{2};
    f.send(a, Add{1920, 1080, 60, false});
    { auto gone = std::move(a.channel.second); }
    f.send(b, Add{1920, 1080, 60, false});
    f.send(SessionEnded{2});
    f.serve();
    EXPECT_TRUE(f.list->get().empty());
    EXPECT_EQ(f.removed_handles(), (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(f.notices->lines.back().second, "écran virtuel 1 retiré (fin de session ou coupure)");
    EXPECT_EQ(f.record->load(), std::nullopt);
}

TEST(VirtualDisplayWorker, StopRemovesEveryScreenLeft) {
    VdFixture f;
    VdSession a{1}, b{2};
    f.send(a, Add{1920, 1080, 60, false});
    f.send(b, Add{1920, 1080, 60, false});
    f.send(a, Add{1920, 1080, 60, false});
    f.run_to_stop();
    EXPECT_EQ(f.removed_handles(), (std::vector<std::uint32_t>{1, 3, 2}));
    EXPECT_EQ(f.notices->lines.back().second, "écran virtuel 2 retiré (arrêt de l'hôte)");
    EXPECT_EQ(f.record->load(), std::nullopt);
}

TEST(VirtualDisplayWorker, EnsureScreenAddsOneOnlyWithoutAnyScreen) {
    struct Case {
        bool physical;
        bool existing;
        bool added;
    };
    for (const Case c : {Case{false, false, true}, Case{true, false, false}, Case{false, true, false}}) {
        VdFixture f;
        if (!c.physical) f.sim->layout.paths.clear();
        VdSession a{1};
        if (c.existing) f.send(a, Add{1280, 720, 60, false});
        std::vector<bool> calls;
        f.send(EnsureScreen{7, [&calls](bool added) { calls.push_back(added); }});
        f.serve();
        EXPECT_EQ(calls, std::vector<bool>{c.added});
        if (c.added) {
            ASSERT_EQ(f.list->get().size(), 1u);
            EXPECT_TRUE(f.list->get()[0].automatic);
            EXPECT_EQ(f.notices->lines.back().second,
                      "écran virtuel 1 créé (1920×1080 à 60 Hz, automatique : aucun écran physique)");
        }
    }
}

TEST(VirtualDisplayWorker, CatchUpTable) {
    struct Case {
        const char* record;
        bool writer_alive;
        std::vector<std::uint32_t> removed;
        bool restored;
        const char* notice;  // none: nothing done, the record stays
    };
    const std::vector<Case> cases = {
        {R"({"handles":[7],"pid":42,"replace":true,"v":1})", false, {7}, true,
         "rattrapage : 1 écran(s) virtuel(s) laissé(s) par un arrêt brutal (processus 42) supprimé(s), écrans physiques rétablis"},
        {R"({"handles":[7],"pid":42,"replace":true,"v":2})", false, {}, false,
         "rattrapage : 0 écran(s) virtuel(s) laissé(s) par un arrêt brutal (processus 0) supprimé(s)"},
        {R"({"handles":[3,4],"pid":42,"replace":"true","v":1})", false, {3, 4}, false,
         "rattrapage : 2 écran(s) virtuel(s) laissé(s) par un arrêt brutal (processus 42) supprimé(s)"},
        {"pas du JSON", false, {}, false,
         "rattrapage : 0 écran(s) virtuel(s) laissé(s) par un arrêt brutal (processus 0) supprimé(s)"},
        {R"({"handles":[3,4],"pid":42,"replace":true,"v":1})", true, {}, false, nullptr},
    };
    for (const auto& c : cases) {
        VdFixture f;
        MemoryStatePersistence store;
        store.save(c.record);
        auto control = zanur::display::new_virtual_display(sim::virtual_display_platform(f.sim));
        catch_up(*control, store, f.hooks(), [&](std::uint32_t) { return c.writer_alive; });
        EXPECT_EQ(f.removed_handles(), c.removed) << c.record;
        EXPECT_EQ(f.sim->database_restores, c.restored ? 1u : 0u) << c.record;
        // Only the recorded handles: the driver's other screens stay.
        for (const auto& r : f.sim->requests) EXPECT_NE(r.code, zanur::display::CODE_REMOVE_ALL);
        if (c.notice) {
            ASSERT_EQ(f.notices->lines.size(), 1u);
            EXPECT_EQ(f.notices->lines[0].second, c.notice);
            EXPECT_EQ(store.load(), std::nullopt);
        } else {
            EXPECT_TRUE(f.notices->lines.empty());
            EXPECT_EQ(store.load(), c.record);
        }
    }
}

TEST(VirtualDisplayWorker, StatePathNamesTheExecutable) {
    EXPECT_EQ(virtual_display_state_name("my host"), "virtual-display-my_host.state");
    EXPECT_EQ(virtual_display_state_name("zanur-support"), "virtual-display-zanur-support.state");
    EXPECT_EQ(virtual_display_state_name("hôte.v2"), "virtual-display-h_te_v2.state");
    EXPECT_FALSE(virtual_display_state_path(std::nullopt));
    const auto p = virtual_display_state_path(std::filesystem::path("/x/zanur_native"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->parent_path(), "/x/zanur_native");
}

TEST(FileStatePersistence, SavesWholeRecordsWithoutLeavingTemporaries) {
    ::zanur::test::TempDir dir;
    FileStatePersistence a(dir / "sub" / "a.state"), b(dir / "sub" / "b.state");
    EXPECT_EQ(a.load(), std::nullopt);
    // Two writers in one folder, at the same time: each file ends with its own last record.
    std::thread other([&] {
        for (int i = 0; i < 300; ++i) b.save("b" + std::to_string(i));
    });
    for (int i = 0; i < 300; ++i) a.save("a" + std::to_string(i));
    other.join();
    EXPECT_EQ(a.load(), "a299");
    EXPECT_EQ(b.load(), "b299");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / "sub")) ++files;
    EXPECT_EQ(files, 2u);
    a.clear();
    EXPECT_EQ(a.load(), std::nullopt);
    a.clear();  // already gone: ignored
}

// A process holding two virtual screens is killed; the next start removes exactly those two
// and clears the record it left.
TEST(VirtualDisplayWorker, AKilledHolderIsCaughtUpByTheNextStart) {
    ::zanur::test::TempDir dir;
    const auto path = dir / "zanur_native" / virtual_display_state_name("helper");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        auto sim = std::make_shared<sim::SimVirtualDisplays>();
        sim->next_id = 30;
        auto p = sim::virtual_display_platform(sim);
        p.sleep = [](std::chrono::milliseconds) {};
        auto worker = start_virtual_display_worker(zanur::display::new_virtual_display(std::move(p)),
                                                   std::make_unique<FileStatePersistence>(path), {});
        if (!worker) ::_exit(2);
        auto [tx, rx] = mpsc<dm::VdisplayResult>::unbounded();
        for (int i = 0; i < 2; ++i) (void)worker->requests.send(VdisplayWorkerRequest{9, Add{1920, 1080, 60, false}, tx});
        while (worker->displays.get().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        (void)::write(ready[1], "r", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(std::filesystem::exists(path));

    VdFixture f;
    FileStatePersistence store(path);
    auto control = zanur::display::new_virtual_display(sim::virtual_display_platform(f.sim));
    catch_up(*control, store, f.hooks());
    EXPECT_EQ(f.removed_handles(), (std::vector<std::uint32_t>{30, 31}));
    ASSERT_EQ(f.notices->lines.size(), 1u);
    EXPECT_EQ(f.notices->lines[0].second, "rattrapage : 2 écran(s) virtuel(s) laissé(s) par un arrêt brutal (processus " +
                                              std::to_string(child) + ") supprimé(s)");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A record whose writer still runs (this very test's parent is alive) is left alone.
TEST(VirtualDisplayWorker, ALiveWriterKeepsItsScreens) {
    EXPECT_TRUE(process_alive(static_cast<std::uint32_t>(::getppid())));
    EXPECT_FALSE(process_alive(static_cast<std::uint32_t>(::getpid())));
    EXPECT_FALSE(process_alive(0));
}

}  // namespace
}  // namespace zanur::host::workers
