// The session's file operations over an in-memory back end: what each request answers, the
// rights and limits they keep, the uploads' lives, and what reaches the back end.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/files/file_messages.hpp"
#include "host/files/operations.hpp"

namespace zanur::host::files {
namespace {

using Code = FileErrorCode;
using test::body;
using test::data_message;

// What the sinks of a back end were told, by target path.
struct SinkLog {
    std::vector<std::string> aborted, committed, released;
};

// An in-memory tree keyed by "/a/b" paths; folders have no bytes. Uploads keep their bytes
// in a temporary of their own until committed, so resuming works like on disk.
class MemoryBackend final : public FileSystemBackend {
public:
    struct Node {
        bool is_dir = false;
        Bytes bytes;
        std::uint64_t size_override = 0;  // a size without the bytes, for very large files
    };
    std::map<std::string, Node> nodes;
    std::map<std::string, Bytes> temps;  // kept (released) uploads
    std::vector<std::string> trashed;
    std::vector<std::pair<std::string, std::string>> renamed;
    std::shared_ptr<SinkLog> log = std::make_shared<SinkLog>();
    std::optional<Code> fail_write_open;
    std::optional<Code> fail_sink_write;
    std::optional<std::uint64_t> force_start;  // a resume offset of the back end's own
    bool drives = false;
    std::optional<std::string> home;
    std::vector<std::string> listing_order;  // when set, list_dir of "/" answers these names

    static std::string key(Segments path) {
        std::string out;
        for (auto s : path) out += "/" + std::string(s);
        return out.empty() ? "/" : out;
    }
    void add_file(const std::string& path, std::string content) { nodes[path] = Node{false, Bytes(content.begin(), content.end()), 0}; }
    void add_dir(const std::string& path) { nodes[path] = Node{true, {}, 0}; }
    std::string content(const std::string& path) const {
        auto it = nodes.find(path);
        return it == nodes.end() ? "<none>" : std::string(it->second.bytes.begin(), it->second.bytes.end());
    }

    Result<std::vector<FileEntry>, FileErrorCode> list_dir(Segments path) override {
        const std::string folder = key(path);
        std::vector<FileEntry> out;
        if (folder == "/" && !listing_order.empty()) {
            for (auto& n : listing_order) out.push_back(FileEntry{n, 0, 0, true});
            return out;
        }
        if (folder != "/" && (!nodes.contains(folder) || !nodes[folder].is_dir)) return err(Code::NotFound);
        const std::string prefix = folder == "/" ? "/" : folder + "/";
        for (auto& [p, n] : nodes) {
            if (!p.starts_with(prefix) || p.find('/', prefix.size()) != std::string::npos) continue;
            out.push_back(FileEntry{p.substr(prefix.size()), n.bytes.size(), 1'700'000'000'000, n.is_dir});
        }
        return out;
    }
    Result<std::optional<FileEntry>, FileErrorCode> metadata(Segments path) override {
        auto it = nodes.find(key(path));
        if (it == nodes.end()) return std::optional<FileEntry>{};
        const auto size = it->second.size_override ? it->second.size_override : it->second.bytes.size();
        return std::optional<FileEntry>{FileEntry{std::string(path.back()), size, 0, it->second.is_dir}};
    }
    Result<std::vector<std::uint8_t>, FileErrorCode> read_range(Segments path, std::uint64_t offset,
                                                                 std::size_t length) override {
        const auto& bytes = nodes.at(key(path)).bytes;
        if (offset >= bytes.size()) return Bytes{};
        const auto n = std::min<std::uint64_t>(length, bytes.size() - offset);
        return Bytes(bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + n));
    }

    class Sink final : public UploadSink {
    public:
        Sink(MemoryBackend& b, std::string target, Bytes start) : b_(b), target_(std::move(target)), bytes_(std::move(start)) {}
        FileStatus write(std::span<const std::uint8_t> bytes) override {
            if (b_.fail_sink_write) return err(*b_.fail_sink_write);
            bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
            return {};
        }
        FileStatus commit() override {
            b_.log->committed.push_back(target_);
            b_.nodes[target_] = Node{false, bytes_, 0};
            return {};
        }
        void abort() override { b_.log->aborted.push_back(target_); }
        void release() override {
            b_.log->released.push_back(target_);
            b_.temps[target_] = bytes_;
        }

    private:
        MemoryBackend& b_;
        std::string target_;
        Bytes bytes_;
    };

    Result<UploadStart, FileErrorCode> write(Segments path, bool overwrite, std::optional<std::uint64_t> resume_from,
                                             std::uint64_t) override {
        if (fail_write_open) return err(*fail_write_open);
        const std::string target = key(path);
        if (nodes.contains(target) && !overwrite) return err(Code::AlreadyExists);
        Bytes start;
        if (auto kept = temps.find(target); kept != temps.end() && resume_from == kept->second.size()) start = kept->second;
        temps.erase(target);
        const std::uint64_t offset = force_start.value_or(start.size());
        return UploadStart{std::make_unique<Sink>(*this, target, std::move(start)), offset};
    }
    FileStatus create_dir(Segments path) override {
        if (nodes.contains(key(path))) return err(Code::AlreadyExists);
        add_dir(key(path));
        return {};
    }
    FileStatus rename(Segments path, std::string_view new_name) override {
        auto it = nodes.find(key(path));
        if (it == nodes.end()) return err(Code::NotFound);
        std::vector<std::string_view> target(path.begin(), path.end());
        target.back() = new_name;
        nodes[key(target)] = it->second;
        nodes.erase(key(path));
        renamed.emplace_back(key(path), key(target));
        return {};
    }
    FileStatus move_to_trash(Segments path) override {
        if (path.empty()) return err(Code::Denied);
        if (!nodes.erase(key(path))) return err(Code::NotFound);
        trashed.push_back(key(path));
        return {};
    }
    bool is_drive_root() override { return drives; }
    std::optional<std::string> root_text() override {
        return drives ? std::nullopt : std::optional<std::string>("/srv/partage");
    }
    std::string separator() override { return "\\"; }
    bool has_drives() override { return drives; }
    std::optional<std::string> home_path() override { return home; }
    std::uint64_t sweep() override { return 0; }
};

// One session's file operations over a memory back end, with rights the test can change.
struct Session {
    std::shared_ptr<MemoryBackend> backend = std::make_shared<MemoryBackend>();
    std::shared_ptr<const FileAccess> access;
    SessionFileOps ops{[this] { return access; }};
    std::vector<host::core::FileEvent> events;

    Session() { set_access([](FileAccess&) {}); }

    void set_access(const std::function<void(FileAccess&)>& edit) {
        FileAccess a;
        a.backend = backend;
        edit(a);
        access = std::make_shared<const FileAccess>(std::move(a));
    }

    // Runs one request and answers its messages as text (the code byte as a prefix
    // "72 " or "73 "); a protocol failure answers "protocol".
    std::vector<std::string> run(std::uint8_t code, const Bytes& payload) {
        BatchLists out;
        if (ops.run_ops(code, payload, out) != RequestOutcome::Continue) {
            EXPECT_TRUE(out.messages.empty());
            return {"protocol"};
        }
        std::vector<std::string> texts;
        for (auto& m : out.messages) texts.push_back(std::to_string(m[0]) + " " + std::string(m.begin() + 1, m.end()));
        for (auto& e : out.events) events.push_back(e);
        return texts;
    }
    std::string one(std::uint8_t code, std::string_view text) {
        auto r = run(code, body(text));
        EXPECT_EQ(r.size(), 1u);
        return r.empty() ? std::string() : r.front();
    }
    std::string list(std::string_view path) { return one(64, R"({"id":1,"path":")" + std::string(path) + R"("})"); }
    std::string start(std::uint32_t id, std::string_view path, std::uint64_t size, std::string extra = "") {
        return one(66, R"({"id":)" + std::to_string(id) + R"(,"path":")" + std::string(path) + R"(","size":)" +
                           std::to_string(size) + extra + "}");
    }
    std::string send(std::uint32_t id, std::string_view data) {
        auto r = run(67, data_message(id, data));
        return r.size() == 1 ? r.front() : "?";
    }
    std::string finish(std::uint32_t id) { return one(68, R"({"id":)" + std::to_string(id) + "}"); }
    std::string op(std::string_view path, std::string_view name, std::string_view op, std::string_view new_name = {}) {
        std::string text = R"({"id":9,"path":")" + std::string(path) + R"(","name":")" + std::string(name) +
                           R"(","op":")" + std::string(op) + R"(")";
        if (!new_name.empty()) text += R"(,"newName":")" + std::string(new_name) + R"(")";
        return one(69, text + "}");
    }
    std::string read(std::string_view path, std::uint64_t offset, std::uint32_t length) {
        return one(65, R"({"id":4,"path":")" + std::string(path) + R"(","offset":)" + std::to_string(offset) +
                           R"(,"length":)" + std::to_string(length) + "}");
    }
};

std::string error(std::uint32_t id, std::string_view code) {
    return R"(72 {"id":)" + std::to_string(id) + R"(,"ok":false,"err":")" + std::string(code) + R"("})";
}
std::string ok(std::uint32_t id) { return R"(72 {"id":)" + std::to_string(id) + R"(,"ok":true})"; }
std::string resume_at(std::uint32_t id, std::uint64_t at) {
    return R"(72 {"id":)" + std::to_string(id) + R"(,"ok":true,"resumeAt":)" + std::to_string(at) + "}";
}
std::string written(std::uint32_t id, std::uint64_t n) {
    return R"(72 {"id":)" + std::to_string(id) + R"(,"ok":true,"w":)" + std::to_string(n) + "}";
}

// --- listing ---

TEST(FileOpsList, ShowsOnlyAddressableNamesWithTheRootFacts) {
    Session s;
    s.backend->add_file("/a.txt", "abc");
    s.backend->add_dir("/docs");
    s.backend->add_file("/CON.txt", "");              // a device name
    s.backend->add_file("/.zanur-upload-0123", "x");  // an upload temporary
    s.backend->add_file("/trailing.", "");            // a name the protocol cannot address
    s.backend->home = "/docs";
    EXPECT_EQ(s.list("/"),
              R"(72 {"id":1,"ok":true,"entries":[{"n":"a.txt","d":false,"s":3,"m":1700000000000},)"
              R"({"n":"docs","d":true,"s":0,"m":1700000000000}],"more":false,"root":"/srv/partage","sep":"\\",)"
              R"("home":"/docs","maxFile":268435456})");
    // Below the root there is no home.
    EXPECT_EQ(s.list("/docs"), R"(72 {"id":1,"ok":true,"entries":[],"more":false,"root":"/srv/partage","sep":"\\","maxFile":268435456})");
}

TEST(FileOpsList, DriveLevelShowsDrivesOnlyAtTheTop) {
    Session s;
    s.backend->drives = true;
    s.backend->listing_order = {"C:", "d:", "CC:", "1:"};
    EXPECT_EQ(s.list("/"), R"(72 {"id":1,"ok":true,"entries":[{"n":"C:","d":true,"s":0,"m":0},{"n":"d:","d":true,"s":0,"m":0}],)"
                           R"("more":false,"sep":"\\","drives":true,"maxFile":268435456})");
}

TEST(FileOpsList, CutAtTheEntryLimitWithMore) {
    Session s;
    s.set_access([](FileAccess& a) { a.max_list_entries = 2; });
    for (auto n : {"a", "b", ".zanur-upload-1", "c"}) s.backend->add_file(std::string("/") + n, "");
    const auto reply = s.list("/");
    EXPECT_NE(reply.find(R"("n":"b")"), std::string::npos);
    EXPECT_EQ(reply.find(R"("n":"c")"), std::string::npos);
    EXPECT_NE(reply.find(R"("more":true)"), std::string::npos);

    // Exactly the limit of valid names (the temporary does not count) is not "more".
    s.backend->nodes.erase("/c");
    EXPECT_NE(s.list("/").find(R"("more":false)"), std::string::npos);
}

TEST(FileOpsList, MaxFileIsTheLowerOfTheLimits) {
    Session s;
    s.set_access([](FileAccess& a) { a.max_file_size = 10'000'000'000; });
    EXPECT_NE(s.list("/").find(R"("maxFile":2147483647)"), std::string::npos);
    s.set_access([](FileAccess& a) { a.max_file_size = 1000; });
    EXPECT_NE(s.list("/").find(R"("maxFile":1000)"), std::string::npos);
}

// --- rights ---

TEST(FileOpsRights, FilesOffAnswersDisabledToEveryRequest) {
    Session s;
    s.access = nullptr;
    EXPECT_EQ(s.list("/"), error(1, "disabled"));
    EXPECT_EQ(s.read("/a", 0, 1), error(4, "disabled"));
    EXPECT_EQ(s.start(2, "/a", 1), error(2, "disabled"));
    EXPECT_EQ(s.send(2, "x"), error(2, "disabled"));
    EXPECT_EQ(s.finish(2), error(2, "disabled"));
    EXPECT_EQ(s.op("/", "d", "mkdir"), error(9, "disabled"));
    EXPECT_TRUE(s.backend->nodes.empty());
}

TEST(FileOpsRights, ReadOnlyListsAndDownloadsButChangesNothing) {
    Session s;
    s.backend->add_file("/a.txt", "hello");
    s.set_access([](FileAccess& a) { a.allow_write = false; });
    EXPECT_NE(s.list("/").find(R"("n":"a.txt")"), std::string::npos);
    EXPECT_EQ(s.read("/a.txt", 0, 100), std::string("73 ") + std::string("\0\0\0\4\0\0\0\0hello", 13));
    EXPECT_EQ(s.start(2, "/b.txt", 1), error(2, "denied"));
    EXPECT_EQ(s.send(2, "x"), error(2, "denied"));
    EXPECT_EQ(s.finish(2), error(2, "badRequest"));
    for (auto op : {"mkdir", "delete"}) EXPECT_EQ(s.op("/", "a.txt", op), error(9, "denied")) << op;
    EXPECT_EQ(s.op("/", "a.txt", "rename", "b.txt"), error(9, "denied"));
    EXPECT_EQ(s.backend->content("/a.txt"), "hello");
    EXPECT_TRUE(s.backend->trashed.empty());
}

TEST(FileOpsRights, BlockedExtensionsGuardEveryWayIn) {
    Session s;
    s.set_access([](FileAccess& a) { a.blocked_extensions = {"exe"}; });
    s.backend->add_file("/tool.EXE", "MZ");
    s.backend->add_file("/tool.txt", "MZ");
    EXPECT_EQ(s.read("/tool.EXE", 0, 2), error(4, "denied"));
    EXPECT_EQ(s.start(2, "/new.exe", 2), error(2, "denied"));
    EXPECT_EQ(s.op("/", "tool.EXE", "rename", "tool.txt2"), error(9, "denied"));
    EXPECT_EQ(s.op("/", "tool.txt", "rename", "tool.exe"), error(9, "denied"));
    EXPECT_FALSE(s.backend->nodes.contains("/tool.exe"));
    EXPECT_TRUE(s.backend->renamed.empty());
}

// --- download ---

TEST(FileOpsRead, AnswersAtMostOneChunkFromTheAskedOffset) {
    Session s;
    std::string content(300'000, 'a');
    content[5 + 131'071] = 'Z';  // the last byte of the chunk
    content[5 + 131'072] = 'Y';  // the first byte beyond it
    s.backend->add_file("/big.bin", content);
    const auto reply = s.run(65, body(R"({"id":7,"path":"/big.bin","offset":5,"length":131072})"));
    ASSERT_EQ(reply.size(), 1u);
    const std::string& r = reply.front();
    ASSERT_EQ(r.size(), 3u + 8u + 131'072u);
    EXPECT_EQ(r.substr(3, 8), std::string("\0\0\0\7\0\0\0\5", 8));
    EXPECT_EQ(r.back(), 'Z');
    // Past the end: no bytes, still an answer.
    EXPECT_EQ(s.read("/big.bin", 400'000, 10).size(), 3u + 8u);
}

TEST(FileOpsRead, RefusesWhatIsNotADownloadableFile) {
    struct Case {
        const char* path;
        std::uint64_t size_override;
        std::uint64_t max_file_size;
        const char* code;
    };
    const Case cases[] = {
        {"/", 0, 268'435'456, "notFound"},
        {"/docs", 0, 268'435'456, "notFound"},           // a folder
        {"/missing", 0, 268'435'456, "notFound"},
        {"/huge.bin", 2'147'483'648, 1ull << 40, "tooLarge"},  // above the protocol's offsets whatever the limit
        {"/huge.bin", 2'147'483'647, 1ull << 40, ""},
        {"/huge.bin", 1001, 1000, "tooLarge"},
        {"/a/../b", 0, 268'435'456, "invalidPath"},
        {"relative", 0, 268'435'456, "invalidPath"},
    };
    for (const auto& c : cases) {
        Session s;
        s.backend->add_dir("/docs");
        s.backend->add_file("/huge.bin", "x");
        s.backend->nodes["/huge.bin"].size_override = c.size_override;
        s.set_access([&](FileAccess& a) { a.max_file_size = c.max_file_size; });
        const auto reply = s.read(c.path, 0, 1);
        if (*c.code) EXPECT_EQ(reply, error(4, c.code)) << c.path << " " << c.size_override;
        else EXPECT_EQ(reply.substr(0, 3), "73 ") << c.path << " " << c.size_override;
    }
}

// --- upload ---

TEST(FileOpsUpload, WholeLifeStoresTheFileAndReportsIt) {
    Session s;
    s.backend->add_dir("/in");
    EXPECT_EQ(s.start(3, "/in/setup.exe", 6), resume_at(3, 0));
    EXPECT_EQ(s.send(3, "abc"), written(3, 3));
    EXPECT_EQ(s.send(3, "def"), written(3, 6));
    EXPECT_TRUE(s.events.empty());
    EXPECT_EQ(s.finish(3), ok(3));
    EXPECT_EQ(s.backend->content("/in/setup.exe"), "abcdef");
    EXPECT_EQ(s.events, (std::vector<host::core::FileEvent>{{"/in/setup.exe", std::nullopt, "write", 1}}));
    EXPECT_EQ(s.ops.pending_count(), 0u);
    // Committed once, never aborted.
    EXPECT_EQ(s.backend->log->committed.size(), 1u);
    EXPECT_TRUE(s.backend->log->aborted.empty());
}

TEST(FileOpsUpload, EmptyFileCommitsAtOnce) {
    Session s;
    EXPECT_EQ(s.start(1, "/empty.txt", 0), resume_at(1, 0));
    EXPECT_EQ(s.finish(1), ok(1));
    EXPECT_EQ(s.backend->content("/empty.txt"), "");
    EXPECT_EQ(s.events.at(0).flag, 0);
}

TEST(FileOpsUpload, RefusedStarts) {
    struct Case {
        const char* path;
        std::uint64_t size;
        const char* code;
    };
    const Case cases[] = {
        {"/", 1, "invalidPath"},
        {"/.zanur-upload-00/x", 1, "invalidPath"},
        {"/CON", 1, "invalidPath"},
        {"/a:b", 1, "invalidPath"},
        {"/big", 1001, "tooLarge"},
        {"/exists.txt", 1, "alreadyExists"},  // the back end's own answer passes through
    };
    for (const auto& c : cases) {
        Session s;
        s.backend->add_file("/exists.txt", "old");
        s.set_access([](FileAccess& a) { a.max_file_size = 1000; });
        EXPECT_EQ(s.start(5, c.path, c.size), error(5, c.code)) << c.path;
        EXPECT_EQ(s.ops.pending_count(), 0u) << c.path;
        EXPECT_EQ(s.backend->content("/exists.txt"), "old");
    }
}

TEST(FileOpsUpload, OverwriteOnlyWhenAsked) {
    Session s;
    s.backend->add_file("/f.txt", "old");
    EXPECT_EQ(s.start(1, "/f.txt", 3), error(1, "alreadyExists"));
    EXPECT_EQ(s.start(1, "/f.txt", 3, R"(,"overwrite":true)"), resume_at(1, 0));
    EXPECT_EQ(s.send(1, "new"), written(1, 3));
    EXPECT_EQ(s.finish(1), ok(1));
    EXPECT_EQ(s.backend->content("/f.txt"), "new");
}

TEST(FileOpsUpload, AThirdUploadIsBusyAndTheOthersGoOn) {
    Session s;
    EXPECT_EQ(s.start(1, "/a", 1), resume_at(1, 0));
    EXPECT_EQ(s.start(2, "/b", 1), resume_at(2, 0));
    EXPECT_EQ(s.start(3, "/c", 1), error(3, "busy"));
    EXPECT_EQ(s.send(1, "a"), written(1, 1));
    EXPECT_EQ(s.send(2, "b"), written(2, 1));
    EXPECT_EQ(s.finish(1), ok(1));
    EXPECT_EQ(s.finish(2), ok(2));
    EXPECT_EQ(s.start(3, "/c", 1), resume_at(3, 0));
}

TEST(FileOpsUpload, ASecondStartUnderAPendingIdIsBusyAndEndsTheFirst) {
    Session s;
    EXPECT_EQ(s.start(1, "/a", 2), resume_at(1, 0));
    EXPECT_EQ(s.start(1, "/b", 2), error(1, "busy"));
    EXPECT_EQ(s.backend->log->aborted, (std::vector<std::string>{"/a"}));
    EXPECT_EQ(s.send(1, "x"), error(1, "badRequest"));
}

TEST(FileOpsUpload, BytesBeyondTheLimitsEndTheUpload) {
    struct Case {
        std::size_t first, second;
    };
    // An oversized message; then bytes beyond the declared size.
    for (const auto& c : {Case{131'073, 0}, Case{150'000, 0}, Case{10, 11}}) {
        Session s;
        EXPECT_EQ(s.start(1, "/f", 200'000), resume_at(1, 0));
        std::string reply = s.send(1, std::string(c.first, 'x'));
        if (c.second) {
            EXPECT_EQ(s.start(2, "/g", 20), resume_at(2, 0));
            EXPECT_EQ(s.send(2, std::string(c.first, 'x')), written(2, c.first));
            reply = s.send(2, std::string(c.second, 'x'));
            EXPECT_EQ(reply, error(2, "tooLarge"));
            EXPECT_EQ(s.finish(2), error(2, "badRequest"));
        } else {
            EXPECT_EQ(reply, error(1, "tooLarge"));
            EXPECT_EQ(s.finish(1), error(1, "badRequest"));
        }
        EXPECT_FALSE(s.backend->nodes.contains("/f"));
        EXPECT_FALSE(s.backend->nodes.contains("/g"));
        EXPECT_EQ(s.backend->log->aborted.size(), 1u);
    }
}

TEST(FileOpsUpload, AChunkOfExactlyTheLimitIsAccepted) {
    Session s;
    EXPECT_EQ(s.start(1, "/f", 131'072), resume_at(1, 0));
    EXPECT_EQ(s.send(1, std::string(131'072, 'x')), written(1, 131'072));
    EXPECT_EQ(s.finish(1), ok(1));
}

TEST(FileOpsUpload, EarlyFinishIsABadRequestAndDiscardsTheUpload) {
    Session s;
    EXPECT_EQ(s.start(1, "/f", 20), resume_at(1, 0));
    EXPECT_EQ(s.send(1, "0123456789"), written(1, 10));
    EXPECT_EQ(s.finish(1), error(1, "badRequest"));
    EXPECT_EQ(s.backend->log->aborted, (std::vector<std::string>{"/f"}));
    EXPECT_TRUE(s.backend->log->committed.empty());
    EXPECT_EQ(s.send(1, "0123456789"), error(1, "badRequest"));
}

TEST(FileOpsUpload, AFailedSinkWriteEndsTheUpload) {
    Session s;
    EXPECT_EQ(s.start(1, "/f", 4), resume_at(1, 0));
    s.backend->fail_sink_write = Code::Io;
    EXPECT_EQ(s.send(1, "ab"), error(1, "io"));
    EXPECT_EQ(s.ops.pending_count(), 0u);
    EXPECT_EQ(s.backend->log->aborted.size(), 1u);
}

TEST(FileOpsUpload, AnErrorUnderTheSameIdEndsTheUploadButABadPathDoesNot) {
    Session s;
    EXPECT_EQ(s.start(1, "/f", 4), resume_at(1, 0));
    EXPECT_EQ(s.one(64, R"({"id":1,"path":"/a/"})"), error(1, "invalidPath"));
    EXPECT_EQ(s.send(1, "ab"), written(1, 2));
    EXPECT_EQ(s.one(64, R"({"id":1,"path":"/missing"})"), error(1, "notFound"));
    EXPECT_EQ(s.send(1, "cd"), error(1, "badRequest"));
    EXPECT_EQ(s.backend->log->aborted, (std::vector<std::string>{"/f"}));
}

TEST(FileOpsUpload, ResumesWhereTheKeptUploadStopped) {
    Session s;
    s.backend->temps["/f"] = body("0123");
    EXPECT_EQ(s.start(1, "/f", 10, R"(,"resumeFrom":4)"), resume_at(1, 4));
    EXPECT_EQ(s.send(1, "456789"), written(1, 10));
    EXPECT_EQ(s.finish(1), ok(1));
    EXPECT_EQ(s.backend->content("/f"), "0123456789");
}

TEST(FileOpsUpload, AResumeBeyondTheDeclaredSizeIsRefused) {
    // Otherwise the remaining room would wrap around and any amount of data would be taken.
    Session s;
    s.backend->force_start = 11;
    EXPECT_EQ(s.start(1, "/f", 10), error(1, "io"));
    EXPECT_EQ(s.ops.pending_count(), 0u);
    EXPECT_EQ(s.backend->log->aborted.size(), 1u);
    EXPECT_EQ(s.send(1, "x"), error(1, "badRequest"));
}

TEST(FileOpsUpload, TheEndOfTheWorkerReleasesWithoutCommitting) {
    Session s;
    EXPECT_EQ(s.start(1, "/f", 10), resume_at(1, 0));
    EXPECT_EQ(s.send(1, "0123"), written(1, 4));
    s.ops.drain_pending();
    EXPECT_EQ(s.backend->log->released, (std::vector<std::string>{"/f"}));
    EXPECT_TRUE(s.backend->log->aborted.empty());
    EXPECT_FALSE(s.backend->nodes.contains("/f"));
    EXPECT_EQ(s.backend->temps.at("/f"), body("0123"));
}

// --- access changes during an upload ---

TEST(FileOpsUpload, AnAccessChangeEndsActiveUploadsWithItsReason) {
    struct Case {
        const char* name;
        std::function<void(Session&)> change;
        const char* code;
    };
    const Case cases[] = {
        {"files off", [](Session& s) { s.access = nullptr; }, "disabled"},
        {"read only", [](Session& s) { s.set_access([](FileAccess& a) { a.allow_write = false; }); }, "denied"},
        {"other back end",
         [](Session& s) {
             auto other = std::make_shared<MemoryBackend>();
             s.access = std::make_shared<const FileAccess>(FileAccess{{}, other});
         },
         "denied"},
    };
    for (const auto& c : cases) {
        Session s;
        EXPECT_EQ(s.start(1, "/f", 4), resume_at(1, 0));
        EXPECT_EQ(s.send(1, "ab"), written(1, 2));
        c.change(s);
        BatchLists out;
        s.ops.cancel_pending(s.access, out);
        // Given up at once, but kept to tell the reason.
        EXPECT_EQ(s.backend->log->aborted, (std::vector<std::string>{"/f"})) << c.name;
        EXPECT_EQ(s.send(1, "cd"), error(1, c.code)) << c.name;
        EXPECT_EQ(s.send(1, "cd"), error(1, c.code)) << c.name;
        // Files back on: the first reason stays.
        s.set_access([](FileAccess&) {});
        EXPECT_EQ(s.finish(1), error(1, c.code)) << c.name;
        EXPECT_EQ(s.ops.pending_count(), 0u) << c.name;
        EXPECT_EQ(s.backend->log->aborted.size(), 1u) << c.name;
        EXPECT_TRUE(s.backend->log->committed.empty()) << c.name;
    }
}

TEST(FileOpsUpload, FilesSwitchedOffAreNoticedByTheNextRequest) {
    Session s;
    EXPECT_EQ(s.start(1, "/f", 4), resume_at(1, 0));
    s.access = nullptr;
    EXPECT_EQ(s.list("/"), error(1, "disabled"));
    EXPECT_EQ(s.backend->log->aborted.size(), 1u);
    EXPECT_EQ(s.send(1, "ab"), error(1, "disabled"));
    EXPECT_EQ(s.finish(1), error(1, "disabled"));
    EXPECT_EQ(s.ops.pending_count(), 0u);
}

// --- folder operations ---

TEST(FileOpsOp, MkdirRenameDeleteReportTheirEvents) {
    Session s;
    s.backend->add_dir("/d");
    EXPECT_EQ(s.op("/d", "new", "mkdir"), ok(9));
    EXPECT_TRUE(s.backend->nodes.at("/d/new").is_dir);
    EXPECT_EQ(s.op("/d", "new", "mkdir"), error(9, "alreadyExists"));
    EXPECT_EQ(s.op("/d", "new", "rename", "old"), ok(9));
    EXPECT_EQ(s.op("/d", "old", "delete"), ok(9));
    EXPECT_EQ(s.backend->trashed, (std::vector<std::string>{"/d/old"}));
    EXPECT_EQ(s.op("/d", "old", "delete"), error(9, "notFound"));
    EXPECT_EQ(s.events, (std::vector<host::core::FileEvent>{{"/d/new", std::nullopt, "mkdir", 0},
                                                        {"/d/new", "/d/old", "rename", 0},
                                                        {"/d/old", std::nullopt, "delete", 0}}));
}

TEST(FileOpsOp, RefusedNamesAndDepth) {
    std::string deep;
    for (int i = 0; i < 31; ++i) deep += "/s";
    struct Case {
        std::string path, name, op, new_name;
    };
    const Case cases[] = {
        {"/", "..", "mkdir", ""},
        {"/", "a/b", "mkdir", ""},
        {"/", "", "delete", ""},
        {"/", "x", "rename", "y:z"},
        {"/", "x", "rename", ".zanur-upload-1"},
        {"/a/", "x", "delete", ""},
        {deep + "/s", "x", "mkdir", ""},  // 33 segments with the name
    };
    for (const auto& c : cases) {
        Session s;
        s.backend->add_file("/x", "");
        EXPECT_EQ(s.op(c.path, c.name, c.op, c.new_name), error(9, "invalidPath")) << c.path << " " << c.name;
        EXPECT_EQ(s.backend->nodes.size(), 1u);
        EXPECT_TRUE(s.events.empty());
    }
    // 32 segments with the name reach the back end.
    Session s;
    EXPECT_EQ(s.op(deep, "x", "mkdir"), ok(9));
}

TEST(FileOpsOp, AFolderHoldingAnActiveUploadIsBusy) {
    Session s;
    s.backend->add_dir("/d");
    s.backend->add_dir("/d/e");
    s.backend->add_dir("/de");
    EXPECT_EQ(s.start(1, "/d/e/f", 1), resume_at(1, 0));
    EXPECT_EQ(s.op("/", "d", "delete"), error(9, "busy"));
    EXPECT_EQ(s.op("/d", "e", "rename", "g"), error(9, "busy"));
    EXPECT_EQ(s.op("/d/e", "f", "delete"), error(9, "busy"));
    // A name that only starts the same is another folder.
    EXPECT_EQ(s.op("/", "de", "delete"), ok(9));
    EXPECT_EQ(s.send(1, "x"), written(1, 1));
    EXPECT_EQ(s.finish(1), ok(1));
    EXPECT_EQ(s.op("/", "d", "delete"), ok(9));
}

// A drive is the same drive whatever the case of its letter.
TEST(FileOpsOp, AnActiveUploadIsBusyUnderEitherCaseOfItsDrive) {
    Session s;
    s.backend->drives = true;
    s.backend->add_dir("/C:");
    s.backend->add_dir("/C:/d");
    EXPECT_EQ(s.start(1, "/C:/d/f", 1), resume_at(1, 0));
    EXPECT_EQ(s.op("/c:", "d", "delete"), error(9, "busy"));
    EXPECT_EQ(s.op("/C:", "d", "rename", "g"), error(9, "busy"));
}

// --- quotas ---

TEST(FileOpsQuota, CreatedItemsRunOutButReadingGoesOn) {
    Session s;
    s.set_access([](FileAccess& a) { a.max_created_items = 3; });
    s.backend->add_file("/r.txt", "r");
    EXPECT_EQ(s.op("/", "d1", "mkdir"), ok(9));
    EXPECT_EQ(s.start(1, "/u1", 1), resume_at(1, 0));
    // An upload given up still counts.
    EXPECT_EQ(s.finish(1), error(1, "badRequest"));
    EXPECT_EQ(s.op("/", "d2", "mkdir"), ok(9));
    EXPECT_EQ(s.op("/", "d3", "mkdir"), error(9, "quota"));
    EXPECT_EQ(s.start(2, "/u2", 0), error(2, "quota"));
    EXPECT_EQ(s.read("/r.txt", 0, 1).substr(0, 3), "73 ");
    EXPECT_EQ(s.list("/").substr(0, 22), R"(72 {"id":1,"ok":true,")");
    // A failed creation takes nothing from the allowance.
    Session t;
    t.set_access([](FileAccess& a) { a.max_created_items = 1; });
    t.backend->add_dir("/d");
    EXPECT_EQ(t.op("/", "d", "mkdir"), error(9, "alreadyExists"));
    EXPECT_EQ(t.op("/", "e", "mkdir"), ok(9));
}

TEST(FileOpsQuota, DeclaredUploadBytesAreCountedEvenWhenNotSent) {
    Session s;
    s.set_access([](FileAccess& a) { a.max_upload_bytes = 100; });
    EXPECT_EQ(s.start(1, "/a", 60), resume_at(1, 0));
    EXPECT_EQ(s.finish(1), error(1, "badRequest"));
    EXPECT_EQ(s.start(2, "/b", 41), error(2, "quota"));
    EXPECT_EQ(s.start(2, "/b", 40), resume_at(2, 0));
    EXPECT_EQ(s.ops.uploaded_bytes(), 100u);
}

// --- undecodable requests ---

TEST(FileOpsProtocol, UndecodableRequestsGetNoReply) {
    Session s;
    EXPECT_EQ(s.run(64, body("not json")), std::vector<std::string>{"protocol"});
    EXPECT_EQ(s.run(65, body(R"({"id":1,"path":"/a","offset":0,"length":0})")), std::vector<std::string>{"protocol"});
    EXPECT_EQ(s.run(69, body(R"({"id":1,"path":"/","name":"a","op":"MKDIR"})")), std::vector<std::string>{"protocol"});
    EXPECT_EQ(s.run(67, Bytes{0, 0, 1}), std::vector<std::string>{"protocol"});
    EXPECT_EQ(s.run(70, body(R"({"id":1})")), std::vector<std::string>{"protocol"});
    // Even with files off: the request itself is at fault.
    s.access = nullptr;
    EXPECT_EQ(s.run(64, body("[]")), std::vector<std::string>{"protocol"});
}

}  // namespace
}  // namespace zanur::host::files
