// The static file service's path rules over a real folder: what a request path may reach
// inside the web root, the fall-backs, content types and the nonce on the bootstrap tag.
#include <gtest/gtest.h>

#include <fstream>

#include "host/web/static_files.hpp"

namespace zanur::host::web {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

struct WebRoot : ::testing::Test {
    fs::path base = fs::temp_directory_path() / ("zanur-web-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path root = base / "root";
    void SetUp() override {
        fs::remove_all(base);
        write_file(root / "index.html", "<html>start</html>");
        write_file(root / "main.js", "js");
        write_file(root / "docs" / "index.html", "docs");
        write_file(root / "empty.d" / "x.txt", "x");
        fs::create_directories(root / "plain");
        write_file(root / ".hidden", "secret");
        write_file(base / "outside.txt", "outside");
        fs::create_symlink(base / "outside.txt", root / "link.txt");
        fs::create_symlink(root / "main.js", root / "inner.js");
    }
    void TearDown() override { fs::remove_all(base); }

    std::optional<std::string> served(std::string_view path) {
        auto segments = decode_path_segments(path);
        if (!segments) return std::nullopt;
        auto file = resolve_static_file(root, *segments);
        if (!file) return std::nullopt;
        return fs::relative(*file, fs::canonical(root)).string();
    }
};

TEST_F(WebRoot, PathsAndFallBacks) {
    const std::pair<const char*, const char*> cases[] = {
        {"/", "index.html"},
        {"//index.html", "index.html"},
        {"/main.js", "main.js"},
        {"/docs/", "docs/index.html"},
        {"/plain", "index.html"},        // a folder without index, no '.': the start page
        {"/empty.d", nullptr},           // ... with a '.' in its name: nothing
        {"/app/settings", "index.html"}, // no such file, no '.': the start page
        {"/missing.js", nullptr},
        {"/inner.js", "main.js"},        // a link inside the root
        {"/link.txt", nullptr},          // a link out of the root
        {"/a/../index.html", nullptr},
        {"/..", nullptr},
        {"/.hidden", nullptr},
        {"/%2e%2e/outside.txt", nullptr},
        {"/docs%2Findex.html", nullptr},
        {"/docs%5Cindex.html", nullptr},
        {"/c%3A", nullptr},
        {"/a%00b", nullptr},
        {"/%zz", nullptr},
        {"/index.html%", nullptr},
        {"/index.html%4", nullptr},
        {"/%ff", nullptr},               // not UTF-8
        {"/main%2Ejs", "main.js"},
    };
    for (const auto& [path, expected] : cases) {
        const auto got = served(path);
        if (expected) EXPECT_EQ(got, std::optional<std::string>(expected)) << path;
        else EXPECT_FALSE(got) << path << " -> " << got.value_or("");
    }
    fs::remove(root / "index.html");
    EXPECT_FALSE(served("/"));
    EXPECT_FALSE(served("/app/settings"));
}

TEST(StaticPaths, PlusStaysAndEmptyPiecesVanish) {
    EXPECT_EQ(decode_path_segments("/a+b//c/"), (std::vector<std::string>{"a+b", "c"}));
    EXPECT_EQ(decode_path_segments("/"), std::vector<std::string>{});
}

TEST(StaticContentTypes, ByExtensionIgnoringCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.html", "text/html; charset=utf-8"}, {"LOGO.PNG", "image/png"},
        {"a.mjs", "text/javascript; charset=utf-8"}, {"a.wasm", "application/wasm"},
        {"a.woff2", "font/woff2"}, {"a.htm", "application/octet-stream"},
        {"noext", "application/octet-stream"}, {"a.JPEG", "image/jpeg"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(content_type_for(name), type) << name;
}

TEST(StaticNonce, PlacedOnTheFirstBootstrapTagWithoutOne) {
    const std::string nonce = "AAAAAAAAAAAAAAAAAAAAAA==";
    EXPECT_EQ(inject_nonce(R"(<script src="x.js"></script><script src="flutter_bootstrap.js" async></script>)", nonce),
              R"(<script src="x.js"></script><script nonce=")" + nonce + R"(" src="flutter_bootstrap.js" async></script>)");
    EXPECT_EQ(inject_nonce(R"(<script nonce="a" src="flutter_bootstrap.js"></script><script src="flutter_bootstrap.js">)",
                           nonce),
              R"(<script nonce="a" src="flutter_bootstrap.js"></script><script nonce=")" + nonce +
                  R"(" src="flutter_bootstrap.js">)");
    EXPECT_FALSE(inject_nonce(R"(<script nonce="a" src="flutter_bootstrap.js">)", nonce));
    EXPECT_FALSE(inject_nonce(R"(<SCRIPT src="flutter_bootstrap.js">)", nonce));
    EXPECT_FALSE(inject_nonce(R"(<script src='flutter_bootstrap.js'>)", nonce));
    const auto made = make_nonce();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->size(), 24u);
    EXPECT_NE(made, make_nonce());
}

TEST_F(WebRoot, WebRootCandidatesInOrder) {
    const fs::path exe = base / "bin" / "zanur-support";
    write_file(base / "bin" / "data" / "web" / "index.html", "data");
    write_file(base / "Resources" / "web" / "index.html", "resources");
    // The environment's folder first, when it holds index.html.
    EXPECT_EQ(resolve_web_root(root.string(), exe), fs::canonical(root));
    // Otherwise ../Resources/web beside the executable, then data/web.
    EXPECT_EQ(resolve_web_root((base / "nothing").string(), exe), fs::canonical(base / "Resources" / "web"));
    fs::remove_all(base / "Resources");
    EXPECT_EQ(resolve_web_root(std::string(), exe), fs::canonical(base / "bin" / "data" / "web"));
    EXPECT_FALSE(resolve_web_root(std::nullopt, std::nullopt));
    EXPECT_FALSE(resolve_web_root((base / "nothing").string(), base / "elsewhere" / "exe"));
}

}  // namespace
}  // namespace zanur::host::web
