// The session's file operations over the real folder back end in a temporary folder, on the
// worker thread: what lands on disk, what comes back, and that nothing escapes the root.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fixtures/temp_dir.hpp"
#include "host/files/file_messages.hpp"
#include "host/files/operations.hpp"
#include "host/files/folder_backend.hpp"

namespace zanur::host::files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::body;
using test::data_message;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void put(const fs::path& p, std::string_view content) {
    std::ofstream out(p, std::ios::binary);
    out << content;
}

// A root and, beside it, a folder the controller must never reach, and the trash.
struct Folders {
    ::zanur::test::TempDir scratch{"zanur-file-ops"};
    fs::path base = scratch.path();
    fs::path root, outside, trash;
    std::shared_ptr<FolderBackend> backend;
    std::shared_ptr<const FileAccess> access;

    Folders() {
        root = base / "root";
        outside = base / "outside";
        trash = base / "trash";
        fs::create_directories(root);
        fs::create_directories(outside);
        backend = FolderBackend::open(root, TrashMode::in_folder(trash));
        FileAccess a;
        a.backend = backend;
        access = std::make_shared<const FileAccess>(std::move(a));
    }
    // The names in a folder, sorted.
    static std::vector<std::string> names(const fs::path& dir) {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

std::string reply_text(const Bytes& m) { return std::to_string(m[0]) + " " + std::string(m.begin() + 1, m.end()); }

// Runs one request directly and answers its one message as text.
std::string run(SessionFileOps& ops, std::uint8_t code, const Bytes& payload) {
    BatchLists out;
    EXPECT_EQ(ops.run_ops(code, payload, out), RequestOutcome::Continue);
    EXPECT_EQ(out.messages.size(), 1u);
    return out.messages.empty() ? std::string() : reply_text(out.messages.front());
}

TEST(FileOpsFolder, UploadThenDownloadOnTheWorkerThread) {
    Folders f;
    fs::create_directories(f.root / "in");
    std::string content(300'000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 3);

    auto access = f.access;
    WorkerHandle worker = new_file_worker([access] { return access; });
    std::vector<std::pair<std::uint8_t, Bytes>> requests;
    requests.emplace_back(66, body(R"({"id":1,"path":"/in/data.bin","size":300000})"));
    for (std::size_t at = 0; at < content.size(); at += 131'072)
        requests.emplace_back(67, data_message(1, std::string_view(content).substr(at, 131'072)));
    requests.emplace_back(68, body(R"({"id":1})"));
    for (std::uint64_t at = 0; at < content.size(); at += 131'072)
        requests.emplace_back(65, body(R"({"id":2,"path":"/in/data.bin","offset":)" + std::to_string(at) +
                                       R"(,"length":131072})"));
    requests.emplace_back(64, body(R"({"id":3,"path":"/in"})"));
    for (auto& [code, payload] : requests) ASSERT_TRUE(worker.submit(code, std::move(payload)));

    // One batch per request, in order.
    std::vector<ReplyBatch> batches;
    auto* rx = worker.replies();
    ASSERT_NE(rx, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (batches.size() < requests.size() && std::chrono::steady_clock::now() < deadline) {
        auto b = rx->try_recv();
        if (b) batches.push_back(std::move(b).value());
        else std::this_thread::sleep_for(1ms);
    }
    worker.stop();
    ASSERT_EQ(batches.size(), requests.size());

    EXPECT_EQ(reply_text(batches[0].messages.at(0)), R"(72 {"id":1,"ok":true,"resumeAt":0})");
    EXPECT_EQ(reply_text(batches[3].messages.at(0)), R"(72 {"id":1,"ok":true,"w":300000})");
    EXPECT_EQ(reply_text(batches[4].messages.at(0)), R"(72 {"id":1,"ok":true})");
    ASSERT_EQ(batches[4].events.size(), 1u);
    EXPECT_EQ(batches[4].events[0].path, "/in/data.bin");
    EXPECT_EQ(slurp(f.root / "in" / "data.bin"), content);

    std::string downloaded;
    for (std::size_t i = 5; i < 8; ++i) {
        const Bytes& m = batches[i].messages.at(0);
        ASSERT_EQ(m[0], 73);
        const std::uint32_t offset = (std::uint32_t(m[5]) << 24) | (m[6] << 16) | (m[7] << 8) | m[8];
        EXPECT_EQ(offset, downloaded.size());
        downloaded.append(m.begin() + 9, m.end());
    }
    EXPECT_EQ(downloaded, content);
    // Only the file: no temporary left behind or shown.
    EXPECT_EQ(Folders::names(f.root / "in"), (std::vector<std::string>{"data.bin"}));
    EXPECT_NE(reply_text(batches[8].messages.at(0)).find(R"([{"n":"data.bin","d":false,"s":300000,)"), std::string::npos);
}

TEST(FileOpsFolder, LinksOutOfTheRootAreNeverFollowed) {
    Folders f;
    put(f.outside / "secret.txt", "secret");
    fs::create_directory_symlink(f.outside, f.root / "escape");
    fs::create_symlink(f.outside / "secret.txt", f.root / "secret.txt");
    SessionFileOps ops([&] { return f.access; });

    const auto upload = run(ops, 66, body(R"({"id":1,"path":"/escape/planted.txt","size":1})"));
    EXPECT_NE(upload.find(R"("ok":false)"), std::string::npos) << upload;
    const auto read = run(ops, 65, body(R"({"id":2,"path":"/secret.txt","offset":0,"length":100})"));
    EXPECT_NE(read.find(R"("ok":false)"), std::string::npos) << read;
    const auto through = run(ops, 65, body(R"({"id":3,"path":"/escape/secret.txt","offset":0,"length":100})"));
    EXPECT_NE(through.find(R"("ok":false)"), std::string::npos) << through;
    const auto mkdir = run(ops, 69, body(R"({"id":4,"path":"/escape","name":"d","op":"mkdir"})"));
    EXPECT_NE(mkdir.find(R"("ok":false)"), std::string::npos) << mkdir;
    const auto del = run(ops, 69, body(R"({"id":5,"path":"/escape","name":"secret.txt","op":"delete"})"));
    EXPECT_NE(del.find(R"("ok":false)"), std::string::npos) << del;

    EXPECT_EQ(Folders::names(f.outside), (std::vector<std::string>{"secret.txt"}));
    EXPECT_EQ(slurp(f.outside / "secret.txt"), "secret");
    EXPECT_EQ(ops.pending_count(), 0u);
}

TEST(FileOpsFolder, RenameAndDeleteThroughTheTrash) {
    Folders f;
    put(f.root / "a.txt", "A");
    SessionFileOps ops([&] { return f.access; });
    EXPECT_EQ(run(ops, 69, body(R"({"id":1,"path":"/","name":"a.txt","op":"rename","newName":"b.txt"})")),
              R"(72 {"id":1,"ok":true})");
    EXPECT_EQ(run(ops, 69, body(R"({"id":2,"path":"/","name":"b.txt","op":"delete"})")), R"(72 {"id":2,"ok":true})");
    EXPECT_TRUE(Folders::names(f.root).empty());
    EXPECT_EQ(slurp(f.trash / "files" / "b.txt"), "A");
}

TEST(FileOpsFolder, AnUploadLeftByAnEndedWorkerResumesInTheNextSession) {
    Folders f;
    {
        SessionFileOps first([&] { return f.access; });
        EXPECT_EQ(run(first, 66, body(R"({"id":1,"path":"/r.txt","size":10})")), R"(72 {"id":1,"ok":true,"resumeAt":0})");
        EXPECT_EQ(run(first, 67, data_message(1, "0123")), R"(72 {"id":1,"ok":true,"w":4})");
        first.drain_pending();
    }
    EXPECT_FALSE(fs::exists(f.root / "r.txt"));
    SessionFileOps second([&] { return f.access; });
    EXPECT_EQ(run(second, 66, body(R"({"id":7,"path":"/r.txt","size":10,"resumeFrom":4})")),
              R"(72 {"id":7,"ok":true,"resumeAt":4})");
    EXPECT_EQ(run(second, 67, data_message(7, "456789")), R"(72 {"id":7,"ok":true,"w":10})");
    EXPECT_EQ(run(second, 68, body(R"({"id":7})")), R"(72 {"id":7,"ok":true})");
    EXPECT_EQ(slurp(f.root / "r.txt"), "0123456789");
}

}  // namespace
}  // namespace zanur::host::files
