#include "logic/audit_log/audit_log.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "logic/audit_log/audit_file_sink.hpp"
#include "logic/audit_verifier.hpp"
#include "logic/fakes.hpp"
#include "logic/temp_dir.hpp"

namespace zanur::audit_log {
namespace {

using testing::ManualClock;
using testing::read_file;
using testing::run_audit_verifier;
using testing::TempDir;
using testing::write_file;

constexpr std::int64_t t0 = 1'740'816'309'042;  // 2025-03-01T08:05:09.042Z

class RecordingSink final : public AuditSink {
public:
    explicit RecordingSink(std::vector<AuditEntry>* out) : out_(out) {}
    void write(const AuditEntry& e) override { out_->push_back(e); }

private:
    std::vector<AuditEntry>* out_;
};

TEST(AuditLog, FirstEntryMatchesAKnownHashAndTheSecondChainsToIt) {
    auto clock = std::make_shared<ManualClock>(t0);
    std::vector<AuditEntry> sunk;
    AuditLog log(1000, clock, std::make_unique<RecordingSink>(&sunk));
    auto first = append(log, AuditEventType::ConnectionRequested, "abc", "");
    EXPECT_EQ(first.seq, 0u);
    EXPECT_EQ(first.prev_hash, "");
    EXPECT_EQ(hash_input(first), R"([0,"2025-03-01T08:05:09.042Z","connectionRequested","abc","",""])");
    // sha256 of the text above, computed outside this code base.
    EXPECT_EQ(first.hash, "b14b88121da4fa36169bbf3aa996ccb15f5a20de300c76022ea2c4737346b56e");

    clock->advance(1);
    auto second = append(log, AuditEventType::PermissionChanged, "abc", "files=on");
    EXPECT_EQ(second.seq, 1u);
    EXPECT_EQ(second.prev_hash, first.hash);
    EXPECT_EQ(second.time, t0 + 1);
    EXPECT_EQ(log.last_hash(), second.hash);
    ASSERT_EQ(sunk.size(), 2u);
    EXPECT_EQ(sunk[1].hash, second.hash);
    EXPECT_EQ(line(second),
              std::string(R"({"callerId":"abc","detail":"files=on","hash":")") + second.hash +
                  R"(","prevHash":")" + first.hash +
                  R"(","seq":1,"time":"2025-03-01T08:05:09.043Z","type":"permissionChanged"})");
}

TEST(AuditLog, EscapesTheSameWayInTheLineAndTheHashInput) {
    AuditLog log(10, std::make_shared<ManualClock>(0));
    auto e = append(log, AuditEventType::CallerBlocked, "q\"b\\t\tu\x01/\x7f\xc3\xa9", "\b\f\n\r\x1f");
    const std::string caller = R"("q\"b\\t\tu\u0001/)" "\x7f\xc3\xa9\"";
    const std::string detail = R"("\b\f\n\r\u001f")";
    EXPECT_NE(hash_input(e).find("," + caller + "," + detail + ","), std::string::npos) << hash_input(e);
    EXPECT_NE(line(e).find("{\"callerId\":" + caller + ",\"detail\":" + detail + ","), std::string::npos) << line(e);
}

TEST(AuditLog, MalformedUtf8IsStoredAsReplacementCharacters) {
    AuditLog log(10, std::make_shared<ManualClock>(0));
    auto e = append(log, AuditEventType::ConnectionRequested, "a\xff" "b", "");
    EXPECT_EQ(e.caller_id, "a\xef\xbf\xbd" "b");
}

TEST(AuditLog, RingKeepsTheNewestEntries) {
    struct Case {
        std::uint64_t capacity;
        int appends;
        std::uint64_t first_kept;
        std::size_t kept;
    };
    for (auto c : {Case{1000, 1001, 1, 1000}, Case{0, 3, 2, 1}, Case{5, 3, 0, 3}}) {
        AuditLog log(c.capacity, std::make_shared<ManualClock>(0));
        for (int i = 0; i < c.appends; ++i) (void)append(log, AuditEventType::ExecStarted, "", "");
        ASSERT_EQ(log.entries().size(), c.kept) << c.capacity;
        EXPECT_EQ(log.entries().front().seq, c.first_kept);
        EXPECT_EQ(log.next_seq(), static_cast<std::uint64_t>(c.appends));
    }
}

TEST(AuditLog, DefaultPathIsBesideTheSettings) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(default_path(), std::filesystem::path("/cfg/Zanur Support/audit.jsonl"));
    if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
}

// Appends `n` entries of every type through a file sink for one "host start".
void run_log(const std::filesystem::path& path, int n, std::int64_t start, std::uint64_t max_bytes = 1'048'576,
             std::uint32_t keep = 3) {
    auto clock = std::make_shared<ManualClock>(start);
    AuditLog log(1000, clock, std::make_unique<AuditFileSink>(path, max_bytes, keep));
    for (int i = 0; i < n; ++i) {
        clock->advance(137);
        (void)append(log, static_cast<AuditEventType>(i % 12), "caller \"" + std::to_string(i) + "\"\t\xc3\xa9",
                     i % 3 ? "" : "files=on\n\x01");
    }
}

TEST(AuditFileSink, FileVerifiesIndependentlyAcrossRestarts) {
    TempDir dir;
    const auto path = dir / "Zanur Support" / "audit.jsonl";
    run_log(path, 30, t0);
    run_log(path, 20, t0 + 100'000);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto v = run_audit_verifier({path});
    EXPECT_EQ(v.exit_code, 0) << v.output;
    EXPECT_EQ(v.output, "ok 50 2 0\n");
}

TEST(AuditFileSink, VerifierCatchesEditsRemovalsAndReordering) {
    TempDir dir;
    const auto path = dir / "audit.jsonl";
    run_log(path, 6, t0);
    const std::string good = read_file(path);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < good.size();) {
        auto end = good.find('\n', start);
        lines.push_back(good.substr(start, end - start + 1));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 6u);
    auto join = [](const std::vector<std::string>& ls) {
        std::string s;
        for (auto& l : ls) s += l;
        return s;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    auto edited = lines;
    edited[2].replace(edited[2].find("caller"), 6, "CALLER");
    auto removed = lines;
    removed.erase(removed.begin() + 3);
    auto swapped = lines;
    std::swap(swapped[1], swapped[2]);
    auto spaced = lines;
    spaced[4].insert(1, " ");
    const Case cases[] = {
        {"edited", join(edited)},
        {"removed", join(removed)},
        {"swapped", join(swapped)},
        {"not canonical", join(spaced)},
        {"torn tail", good + "{\"callerId\":\"x"},
        {"garbage mid-chain", join({lines[0], lines[1], "garbage\n", lines[2]})},
    };
    for (const auto& c : cases) {
        write_file(path, c.bytes);
        auto v = run_audit_verifier({path});
        EXPECT_EQ(v.exit_code, 1) << c.what << ": " << v.output;
    }
    write_file(path, good);
    EXPECT_EQ(run_audit_verifier({path}).exit_code, 0);
}

TEST(AuditFileSink, TornLastLineIsClosedBeforeTheNextEntry) {
    TempDir dir;
    const auto path = dir / "audit.jsonl";
    run_log(path, 3, t0);
    const std::string before = read_file(path);
    write_file(path, before + "{\"callerId\":\"cut off");
    EXPECT_EQ(run_audit_verifier({path}, true).exit_code, 0);
    run_log(path, 2, t0 + 1000);
    const std::string after = read_file(path);
    EXPECT_EQ(after.substr(0, before.size() + 21), before + "{\"callerId\":\"cut off\n");
    auto v = run_audit_verifier({path});
    EXPECT_EQ(v.exit_code, 0) << v.output;
    EXPECT_EQ(v.output, "ok 6 2 1\n");
}

TEST(AuditFileSink, RotatesBeforeALineThatWouldCrossTheLimit) {
    TempDir dir;
    const auto path = dir / "audit.jsonl";
    write_file(path, std::string(1'048'500 - 1, 'x') + "\n");
    write_file(dir / "audit.jsonl.1", "one\n");
    write_file(dir / "audit.jsonl.2", "two\n");
    write_file(dir / "audit.jsonl.3", "three\n");

    AuditFileSink sink(path);
    AuditEntry e;
    e.hash = std::string(64, 'a');
    e.detail = std::string(200 - line(e).size() - 1, 'd');  // a 200-byte line with its line feed
    ASSERT_EQ(line(e).size() + 1, 200u);
    sink.write(e);

    EXPECT_EQ(std::filesystem::file_size(dir / "audit.jsonl.1"), 1'048'500u);
    EXPECT_EQ(read_file(dir / "audit.jsonl.2"), "one\n");
    EXPECT_EQ(read_file(dir / "audit.jsonl.3"), "two\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "audit.jsonl.4"));
    EXPECT_EQ(read_file(path), line(e) + "\n");
    EXPECT_EQ(sink.written(), 200u);
}

TEST(AuditFileSink, OversizedFirstLineIsWrittenWithoutRotation) {
    TempDir dir;
    const auto path = dir / "audit.jsonl";
    write_file(path, "");
    AuditFileSink sink(path, 100, 3);
    AuditEntry e;
    e.detail = std::string(500, 'x');
    sink.write(e);
    EXPECT_EQ(read_file(path), line(e) + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "audit.jsonl.1"));
    sink.write(e);  // now over the limit: rotates
    EXPECT_EQ(read_file(dir / "audit.jsonl.1"), line(e) + "\n");
}

TEST(AuditFileSink, RotationAcrossManyFilesStillVerifiesInOrder) {
    TempDir dir;
    const auto path = dir / "audit.jsonl";
    run_log(path, 40, t0, 2000, 3);
    std::vector<std::filesystem::path> files = {dir / "audit.jsonl.3", dir / "audit.jsonl.2", dir / "audit.jsonl.1",
                                                path};
    for (auto& f : files) {
        ASSERT_TRUE(std::filesystem::exists(f)) << f;
        EXPECT_LE(std::filesystem::file_size(f), 2000u);
    }
    auto v = run_audit_verifier(files);
    EXPECT_EQ(v.exit_code, 0) << v.output;
}

TEST(AuditFileSink, KeepZeroDeletesInsteadOfRotating) {
    TempDir dir;
    const auto path = dir / "audit.jsonl";
    run_log(path, 10, t0, 400, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "audit.jsonl.1"));
    EXPECT_LE(std::filesystem::file_size(path), 400u);
}

TEST(AuditFileSink, LostLineShowsAsABreakAndTheSinkRecovers) {
    TempDir dir;
    write_file(dir / "blocked", "a file where the folder should be");
    const auto path = dir / "blocked" / "audit.jsonl";
    auto clock = std::make_shared<ManualClock>(t0);
    auto sink = std::make_unique<AuditFileSink>(path);
    auto* raw = sink.get();
    AuditLog log(10, clock, std::move(sink));
    (void)append(log, AuditEventType::ConnectionRequested, "a", "");
    EXPECT_FALSE(raw->is_open());
    std::filesystem::remove(dir / "blocked");
    (void)append(log, AuditEventType::ConnectionAccepted, "a", "");
    EXPECT_TRUE(raw->is_open());
    EXPECT_EQ(log.entries().size(), 2u);
    // The file starts at seq 1: the lost first line cannot be proven.
    auto v = run_audit_verifier({path});
    EXPECT_EQ(v.exit_code, 0) << v.output;
}

}  // namespace
}  // namespace zanur::audit_log
