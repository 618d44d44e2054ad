#include "vexo/messages/file_paths.hpp"

#include <gtest/gtest.h>

namespace zanur::vexo::messages::files {
namespace {

std::string path_result(std::string_view path, bool drives) {
    auto r = check_path(path, drives);
    if (!r) {
        EXPECT_EQ(r.error().kind, VexoErrorKind::InvalidPath);
        return std::string(r.error().text);
    }
    std::string joined = "ok";
    for (auto s : *r) joined += "|" + std::string(s);
    return joined;
}

std::string segment_result(std::string_view name) {
    auto r = check_segment(name);
    EXPECT_EQ(r.ok(), is_valid_segment(name));
    if (r) return "ok";
    EXPECT_EQ(r.error().kind, VexoErrorKind::InvalidPath);
    return std::string(r.error().text);
}

std::string segments(std::size_t n) {
    std::string p;
    for (std::size_t i = 0; i < n; ++i) p += "/s";
    return p;
}

TEST(CheckPath, ShapeRules) {
    struct Case {
        std::string path;
        bool drives;
        std::string want;
    };
    std::string ok32 = "ok";
    for (int i = 0; i < 32; ++i) ok32 += "|s";
    const Case cases[] = {
        {"", false, "chemin non absolu"},
        {"docs", false, "chemin non absolu"},
        {"C:/Users", true, "chemin non absolu"},
        {"\\\\server\\share", true, "chemin non absolu"},
        {"/", false, "ok"},
        {"/a/b", false, "ok|a|b"},
        {"/a/b/", false, "segment interdit"},
        {"//a", false, "segment interdit"},
        {"/a//b", false, "segment interdit"},
        {"/" + std::string(1023, 'a'), false, "segment trop long"},    // 1024 bytes: measured further
        {"/" + std::string(1024, 'a'), false, "chemin trop long"},
        {"/" + std::string(1024, '*'), false, "chemin trop long"},
        {segments(32), false, ok32},
        {segments(33), false, "chemin trop profond"},
        {segments(33) + "/..", false, "chemin trop profond"},   // depth is checked before content
        {"/C:/Users", true, "ok|C:|Users"},
        {"/c:", true, "ok|c:"},
        {"/C:/Users", false, "caractère interdit"},
        {"/Users/C:", true, "caractère interdit"},
        {"/Users/C:", false, "caractère interdit"},
        {"/1:/x", true, "caractère interdit"},
        {"/CC:", true, "caractère interdit"},
        {"/é:", true, "caractère interdit"},
    };
    for (const auto& c : cases) EXPECT_EQ(path_result(c.path, c.drives), c.want) << c.path.substr(0, 60);
}

TEST(CheckPath, NothingEscapesTheTree) {
    // Every way of naming a parent, the current folder, another root or a device is refused.
    const std::string_view hostile[] = {
        "/..",         "/a/..",          "/a/../../etc", "/.",          "/a/./b",       "/../C:",
        "/a\\..\\..",  "/..\\Windows",   "/C:\\Windows", "/a/b:stream", "/a/b::$DATA",  "/a/\\\\?\\C:",
        "/a/.. ",      "/a/...",         "/a/ ..",       "/a/\xC0\xAE\xC0\xAE",
        "/CON",        "/a/nul.txt",     "/a/COM1",      "/a/LPT9.log", "/a/CONIN$",    "/a/conout$.x",
        "/a/\xE2\x80\xAE" "txt.exe",    "/a/file\x7F",   "/a/\xEF\xBB\xBF", "/~/../x",
    };
    for (std::string_view p : hostile)
        for (bool drives : {false, true}) EXPECT_FALSE(check_path(p, drives).ok()) << p << " " << drives;
    // Percent signs and tildes are ordinary characters: nothing decodes them later.
    EXPECT_EQ(path_result("/a/..%2f/%00/~", false), "ok|a|..%2f|%00|~");
    const std::string with_nul("/a/b\0c", 6);
    EXPECT_EQ(path_result(with_nul, false), "caractère interdit");
}

TEST(CheckSegment, ReservedDeviceNames) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"CON", "nom réservé"},       {"con.txt", "nom réservé"},     {"Con .log", "nom réservé"},
        {"lpt1", "nom réservé"},      {"COM9.tar.gz", "nom réservé"}, {"com\xC2\xB9", "nom réservé"},
        {"LPT\xC2\xB2.x", "nom réservé"}, {"com\xC2\xB3", "nom réservé"}, {"aux", "nom réservé"},
        {"PRN", "nom réservé"},       {"nul  .x", "nom réservé"},     {"conin$", "nom réservé"},
        {"CONOUT$.txt", "nom réservé"}, {"com0", "nom réservé"},
        {"console", "ok"},            {"com", "ok"},                  {"com10x", "ok"},
        {"lptx", "ok"},               {"conin", "ok"},                {"nullable", "ok"},
        {"com\xC2\xB4", "ok"},        {"auxiliary.txt", "ok"},        {"xcon", "ok"},
        {"con.", "nom ambigu"},       {"con ", "nom ambigu"},
    };
    for (auto [name, want] : cases) EXPECT_EQ(segment_result(name), want) << name;
}

TEST(CheckSegment, CharactersAndEnds) {
    const std::pair<std::string, std::string_view> cases[] = {
        {"", "segment interdit"},
        {".", "segment interdit"},
        {"..", "segment interdit"},
        {"...", "nom ambigu"},
        {".hidden", "ok"},
        {"report.", "nom ambigu"},
        {" report", "nom ambigu"},
        {"report\xC2\xA0", "nom ambigu"},
        {"\xE3\x80\x80report", "nom ambigu"},   // ideographic space
        {"my report", "ok"},
        {"a<b", "caractère interdit"},
        {"a\"b", "caractère interdit"},
        {"a|b", "caractère interdit"},
        {"a?b", "caractère interdit"},
        {"a\tb", "caractère interdit"},
        {"a\xC2\x85" "b", "caractère interdit"},   // U+0085
        {"a\xE2\x80\xA8" "b", "caractère interdit"},
        {"a\xE2\x80\x8D" "b", "ok"},                 // zero-width joiner is allowed
        {"a\xE2\x80\x8C" "b", "ok"},
        {"a\xE2\x80\x8B" "b", "caractère interdit"}, // zero-width space
        {"a\xEF\xBB\xBF" "b", "caractère interdit"},
        {"a\xC2\xAD" "b", "caractère interdit"},
        {"a\xE2\x81\xA6" "b", "caractère interdit"}, // U+2066
        {"a\xE2\x81\xA5" "b", "ok"},                 // U+2065 is unassigned, not a format character
        {"a\xF3\xA0\x80\x81", "caractère interdit"}, // U+E0001
        {"a\xF3\xA0\x81\xBF", "caractère interdit"}, // U+E007F
        {"a\xF0\x9D\x85\xB3", "caractère interdit"}, // U+1D173
        {"a\xF0\x93\x90\xB0", "caractère interdit"}, // U+13430
        {"\xFF", "caractère interdit"},              // not UTF-8
        {"a\xC3", "caractère interdit"},
        {"\xED\xA0\x80", "caractère interdit"},
        {"café 😀.txt", "ok"},
        {".ZANUR-UPLOAD-1", "préfixe réservé"},
        {".zanur-upload-x.tmp", "préfixe réservé"},
        {".zanur-upload", "ok"},
        {std::string(255, 'a'), "ok"},
        {std::string(256, 'a'), "segment trop long"},
        {std::string(299, 'a') + "*", "caractère interdit"},
        {std::string(126, 'a') + std::string("\xC3\xA9\xC3\xA9"), "ok"},   // 130 bytes
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(segment_result(name), want) << name.substr(0, 40);
}

TEST(UploadTempName, CaseInsensitivePrefix) {
    EXPECT_TRUE(is_upload_temp_name(".zanur-upload-"));
    EXPECT_TRUE(is_upload_temp_name(".Zanur-Upload-abc"));
    EXPECT_FALSE(is_upload_temp_name("x.zanur-upload-"));
    EXPECT_FALSE(is_upload_temp_name(".zanur_upload-"));
    EXPECT_FALSE(is_upload_temp_name(""));
}

}  // namespace
}  // namespace zanur::vexo::messages::files
