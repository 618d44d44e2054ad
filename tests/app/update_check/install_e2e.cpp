// The installer against the stand-in update host: a clean install, the retry table driven by
// the server's faults, the refusals before any download, the kept partial download, and the
// swap on a temporary "executable".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "app/update_check/install.hpp"
#include "app/update_check/manifest.hpp"
#include "app/update_check/update_server.hpp"

namespace zanur::update_check {

// Failures show their text.
void PrintTo(const InstallOutcome& o, std::ostream* os) {
    *os << static_cast<int>(o.kind) << " \"" << o.text << "\"";
}

namespace {

namespace fs = std::filesystem;
using rendezvous::test::read_file;
using rendezvous::test::write_file;

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
}

std::string digest_of(const std::string& bytes) {
    return sha256_hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

class UpdateInstallE2e : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        server.put_file("asset.bin", asset_bytes);
        exe = server.dir().path() / "app" / "ZanurSupport";
        fs::create_directories(exe.parent_path());
        write_file(exe.string(), "old executable");
        fs::permissions(exe, fs::perms(0750));
    }

    UpdateOffer offer(const std::string& scenario, std::string sha = {}, std::uint64_t size = 0) const {
        return UpdateOffer{"1.0.42", "https://" + server.host() + "/release",
                           Asset{"https://" + server.host() + "/s/" + scenario + "/asset.bin",
                                 sha.empty() ? digest_of(asset_bytes) : sha, size ? size : asset_bytes.size()}};
    }

    InstallJob job(UpdateOffer o) {
        InstallJob j;
        j.offer = std::move(o);
        j.executable = exe;
        j.cancel = std::make_shared<std::atomic<std::uint8_t>>(install_running);
        j.send = [this](InstallMessage m) {
            std::lock_guard lock(mutex);
            messages.push_back(std::move(m));
        };
        j.source.host = server.host();
        j.source.tls = server.client_tls();
        j.timing.wait_unit = std::chrono::milliseconds(10);
        j.timing.long_wait = std::chrono::milliseconds(20);
        j.timing.poll = std::chrono::milliseconds(10);
        j.memory = &memory;
        j.write_line = [this](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        };
        return j;
    }

    InstallOutcome run(InstallJob j) {
        install_update(std::move(j));
        std::lock_guard lock(mutex);
        EXPECT_FALSE(messages.empty());
        const auto* finished = messages.empty() ? nullptr : std::get_if<Finished>(&messages.back());
        EXPECT_TRUE(finished);
        return finished ? finished->outcome : InstallOutcome{};
    }

    std::vector<int> percents() {
        std::lock_guard lock(mutex);
        std::vector<int> out;
        for (const auto& m : messages)
            if (auto* p = std::get_if<Progress>(&m)) out.push_back(p->percent);
        return out;
    }

    const std::string asset_bytes = random_bytes(300'000, 7);
    update_test::UpdateServer server;
    fs::path exe;
    DownloadMemory memory;
    std::mutex mutex;
    std::vector<InstallMessage> messages;
    std::vector<std::string> lines;
};

const InstallOutcome installed{InstallOutcome::Kind::Installed, {}};
InstallOutcome failed(std::string text) { return InstallOutcome{InstallOutcome::Kind::Failed, std::move(text)}; }

TEST_F(UpdateInstallE2e, CleanInstallSwapsTheExecutableAndKeepsTheOldOne) {
    EXPECT_EQ(run(job(offer("plain"))), installed);
    EXPECT_EQ(digest_of(read_file(exe.string())), digest_of(asset_bytes));
    EXPECT_EQ(read_file(old_path(exe).string()), "old executable");
    EXPECT_FALSE(fs::exists(new_path(exe)));
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0750));
    const auto p = percents();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.front(), 0);
    EXPECT_EQ(p.back(), 100);
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    EXPECT_TRUE(lines.empty());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].at("range").is_null());
    EXPECT_EQ(requests[0].at("user_agent").as_string(), "ZanurSupport/1.0.41");
}

TEST_F(UpdateInstallE2e, RetryTable) {
    const std::string half = std::to_string(asset_bytes.size() / 2);
    struct Case {
        const char* scenario;
        InstallOutcome outcome;
        // Per request: the Range header expected ("" for none) and the If-Range ("" for none).
        std::vector<std::pair<std::string, std::string>> requests;
        std::string line_part;  // in the first retry line ("" for no retry line)
    } cases[] = {
        {"cut", installed, {{"", ""}, {"bytes=" + half + "-", "\"v1-strong\""}}, "connexion fermée avant la fin"},
        {"s503", installed, {{"", ""}, {"", ""}}, "réponse HTTP 503"},
        {"cut416", installed, {{"", ""}, {"bytes=" + half + "-", "\"v1-strong\""}, {"", ""}}, "reprise refusée (HTTP 416)"},
        {"cut200", installed, {{"", ""}, {"bytes=" + half + "-", "\"v1-strong\""}}, "connexion fermée avant la fin"},
        {"cutwrong", installed, {{"", ""}, {"bytes=" + half + "-", "\"v1-strong\""}, {"", ""}},
         "reprise à une position inattendue"},
        {"weak", installed, {{"", ""}, {"bytes=" + half + "-", "\"v1-strong\""}}, "connexion fermée avant la fin"},
        {"longer", failed("fichier plus long que les " + std::to_string(asset_bytes.size()) + " octets annoncés"),
         {{"", ""}}, ""},
        {"s404", failed("réponse HTTP 404"), {{"", ""}}, ""},
        {"s503always", failed("téléchargement interrompu à 0 % après 8 tentatives : réponse HTTP 503"),
         std::vector<std::pair<std::string, std::string>>(8, {"", ""}), "réponse HTTP 503"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        update_test::UpdateServer fresh_server;  // request counts start again
        ASSERT_TRUE(fresh_server.ok());
        fresh_server.put_file("asset.bin", asset_bytes);
        write_file(exe.string(), "old executable");
        messages.clear();
        lines.clear();
        memory.discard();  // a failed case leaves its bytes for the next install
        InstallJob j = job(offer(c.scenario));
        j.offer.asset->url = "https://" + fresh_server.host() + "/s/" + c.scenario + "/asset.bin";
        j.source.host = fresh_server.host();
        j.source.tls = fresh_server.client_tls();
        EXPECT_EQ(run(std::move(j)), c.outcome);
        const auto requests = fresh_server.requests();
        ASSERT_EQ(requests.size(), c.requests.size());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const auto& r = requests[i].as_object();
            const std::string range = r.at("range").is_null() ? "" : std::string(r.at("range").as_string());
            const std::string if_range = r.at("if_range").is_null() ? "" : std::string(r.at("if_range").as_string());
            EXPECT_EQ(range, c.requests[i].first) << "request " << i;
            if (std::string(c.scenario) == "weak" && i == 1) {
                EXPECT_EQ(if_range, "Tue, 01 Dec 2026 10:00:00 GMT");  // never the weak tag
            } else {
                EXPECT_EQ(if_range, c.requests[i].second) << "request " << i;
            }
        }
        if (c.line_part.empty()) {
            for (const auto& l : lines) EXPECT_EQ(l.find("reprise à"), std::string::npos) << l;
        } else {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0].rfind("[zanur] mise à jour : reprise à ", 0), 0u) << lines[0];
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                    [&](const std::string& l) { return l.find(c.line_part) != std::string::npos; }))
                << ::testing::PrintToString(lines);
        }
        if (c.outcome == installed) {
            EXPECT_EQ(digest_of(read_file(exe.string())), digest_of(asset_bytes));
        } else {
            EXPECT_EQ(read_file(exe.string()), "old executable");
            EXPECT_EQ(lines.back(), "[zanur] mise à jour : échec : " + c.outcome.text);
        }
        if (std::string(c.scenario) == "cut200") {
            const auto p = percents();  // back to 0 when the server restarted from the beginning
            EXPECT_NE(std::find(p.begin() + 1, p.end(), 0), p.end());
        }
    }
}

TEST_F(UpdateInstallE2e, RefusalsBeforeAnyDownload) {
    const std::string h = server.host();
    struct Case {
        const char* name;
        std::function<void(InstallJob&)> change;
        InstallOutcome outcome;
    } cases[] = {
        {"unknown executable", [](InstallJob& j) { j.executable.reset(); }, failed("chemin de l'exécutable inconnu")},
        {"no asset", [](InstallJob& j) { j.offer.asset.reset(); }, failed("aucun fichier publié")},
        // A folder nobody can write to, root included.
        {"read-only folder", [](InstallJob& j) { j.executable = "/proc/self/zanur-support"; },
         InstallOutcome{InstallOutcome::Kind::NotWritable, {}}},
        {"foreign address", [](InstallJob& j) { j.offer.asset->url = "https://evil.example/asset.bin"; },
         failed("adresse refusée : https://evil.example/asset.bin")},
        {"size 0", [](InstallJob& j) { j.offer.asset->size = 0; }, failed("taille annoncée refusée : 0")},
        {"size above 256 MiB", [](InstallJob& j) { j.offer.asset->size = max_asset_size + 1; },
         failed("taille annoncée refusée : 268435457")},
    };
    for (const auto& c : cases) {
        messages.clear();
        InstallJob j = job(offer("plain"));
        c.change(j);
        EXPECT_EQ(run(std::move(j)), c.outcome) << c.name;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(read_file(exe.string()), "old executable");
    EXPECT_FALSE(fs::exists(new_path(exe)));
}

TEST_F(UpdateInstallE2e, WrongDigestKeepsTheExecutable) {
    EXPECT_EQ(run(job(offer("plain", std::string(64, 'A')))), failed("empreinte SHA-256 différente"));
    EXPECT_EQ(read_file(exe.string()), "old executable");
    EXPECT_FALSE(fs::exists(new_path(exe)));
    EXPECT_FALSE(fs::exists(old_path(exe)));
}

TEST_F(UpdateInstallE2e, CancelledInstallLeavesItsBytesForTheNextOne) {
    InstallJob first = job(offer("cut"));
    first.timing.wait_unit = std::chrono::seconds(20);  // the cancel comes during the wait
    auto cancel = first.cancel;
    std::thread installer([&, j = std::move(first)]() mutable { install_update(std::move(j)); });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
        {
            std::lock_guard lock(mutex);
            if (!lines.empty()) break;  // the retry line: the first attempt has ended
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::optional<UpdateInstall> current = UpdateInstall{cancel, mpsc<InstallMessage>::unbounded().second};
    cancel_update_install(current);
    EXPECT_FALSE(current);
    installer.join();
    {
        std::lock_guard lock(mutex);
        ASSERT_TRUE(std::holds_alternative<Finished>(messages.back()));
        EXPECT_EQ(std::get<Finished>(messages.back()).outcome, failed("téléchargement annulé"));
        messages.clear();
    }
    // The next install resumes where the first one stopped.
    EXPECT_EQ(run(job(offer("plain"))), installed);
    EXPECT_EQ(percents().front(), 50);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].at("range").as_string(), "bytes=" + std::to_string(asset_bytes.size() / 2) + "-");
    EXPECT_EQ(digest_of(read_file(exe.string())), digest_of(asset_bytes));
}

TEST_F(UpdateInstallE2e, StartedInstallReportsOnItsChannelAndEnds) {
    UpdateSource source;
    source.host = server.host();
    source.tls = server.client_tls();
    UpdateInstall install = start_update_install(offer("plain"), exe, source);
    std::vector<InstallMessage> got;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        auto m = install.messages.try_recv();
        if (m) {
            got.push_back(std::move(*m));
            continue;
        }
        if (m.error() == RecvError::closed) break;
        ASSERT_LT(std::chrono::steady_clock::now(), give_up);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(std::get<Finished>(got.back()).outcome, installed);
    EXPECT_EQ(install.cancel->load(), install_committed);
    // A committed install can no longer be cancelled.
    std::optional<UpdateInstall> current = std::move(install);
    cancel_update_install(current);
    EXPECT_TRUE(current);
}

}  // namespace
}  // namespace zanur::update_check
