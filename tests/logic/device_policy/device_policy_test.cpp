#include "logic/device_policy/device_policy.hpp"

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "logic/fakes.hpp"
#include "logic/fuzz/name_properties.hpp"
#include "logic/device_policy/path_probe.hpp"
#include "logic/temp_dir.hpp"

namespace zanur::device_policy {
namespace {

IncomingFilePolicy policy(std::uint64_t max_name = 200) { return IncomingFilePolicy{1'000'000, max_name}; }

TEST(SanitizeFileName, Cases) {
    const std::string lpt1 = "LPT\xc2\xb9";
    const std::string rlo = "\xe2\x80\xae";
    struct Case {
        std::string in;
        SanitizedName want;
    };
    const Case cases[] = {
        {"report.pdf", {"report.pdf", false, false}},
        {"CON.txt", {"_CON.txt", false, false}},
        {"con.tar.gz", {"_con.tar.gz", false, false}},
        {lpt1, {"_" + lpt1, false, false}},
        {"CONSOLE.txt", {"CONSOLE.txt", false, false}},
        {"CON .txt", {"_CON .txt", false, false}},
        {"conin$", {"_conin$", false, false}},
        {"a:b.txt", {"a_b.txt", false, true}},
        {"ab:c.txt", {"ab_c.txt", false, false}},
        {"dir/x.txt", {"x.txt", false, true}},
        {"dir\\x.txt", {"x.txt", false, true}},
        {"~x", {"~x", false, true}},
        {"x.exe", {"x.exe", true, false}},
        {"x.EXE ", {"x.EXE", true, false}},
        {"report.pdf.exe", {"report.pdf.exe", true, false}},
        {"setup.exe.txt", {"setup.exe.txt", true, false}},
        {".exe", {".exe", true, false}},
        {"exe", {"exe", false, false}},
        {"evil" + rlo + "fdp.exe", {"evilfdp.exe", true, true}},
        {"a\tb", {"ab", false, true}},
        {".", {"fichier", false, true}},
        {"   ", {"fichier", false, true}},
        {"..", {"fichier", false, true}},
        {"  lead.txt", {"lead.txt", false, false}},
        {"..hidden", {"..hidden", false, false}},
        {"a<b>c\"d|e?f*", {"a_b_c_d_e_f_", false, false}},
        {"x.ln\xe2\x84\xaa", {"x.ln\xe2\x84\xaa", true, false}},  // KELVIN SIGN lowercases to k
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(policy(), c.in), c.want) << c.in;
}

TEST(SanitizeFileName, LengthKeepsAShortExtension) {
    const std::string base(245, 'a');
    auto r = sanitize_file_name(policy(200), base + ".docx");
    EXPECT_EQ(r.name, std::string(195, 'a') + ".docx");
    const std::string long_ext = "." + std::string(19, 'e');
    r = sanitize_file_name(policy(200), std::string(230, 'a') + long_ext);
    EXPECT_EQ(r.name, std::string(200, 'a'));
    // Characters, not bytes.
    std::string accents;
    for (int i = 0; i < 250; ++i) accents += "\xc3\xa9";
    r = sanitize_file_name(policy(200), accents);
    EXPECT_EQ(text::count_scalars(r.name), 200u);
}

TEST(SanitizeFileName, CuttingNeverLeavesATrailingDotSpaceOrReservedStem) {
    // Cut at 200, these would end in spaces, or be the stem "COM1" padded with spaces.
    auto r = sanitize_file_name(policy(200), "COM1" + std::string(300, ' ') + "x");
    EXPECT_FALSE(r.rejected);
    EXPECT_EQ(r.name, "_COM1");
    r = sanitize_file_name(policy(10), "abc.......defghijkl");
    EXPECT_EQ(r.name, "abc");
    r = sanitize_file_name(policy(4), "aaaaaaa.docx");
    EXPECT_EQ(r.name, "aaaa") << "no room for the extension and a stem";
    r = sanitize_file_name(policy(0), "a");
    EXPECT_TRUE(r.rejected);
}

TEST(SanitizeFileName, SeededSweepKeepsEveryProperty) {
    // Characters that trip the rules, mixed with ordinary ones.
    const std::vector<std::string> pieces = {
        "a", "Z", "1", ".", " ", "/", "\\", ":", "<", "*", "?", "\"", "|", "~", "CON", "con", "LPT", "COM", "AUX",
        "NUL", "$", "IN", "OUT", "\xc2\xb9", "\xc2\xb2", "\t", "\x7f", "\xc2\x85", "\xe2\x80\x8b", "\xe2\x80\xae",
        "\xef\xbb\xbf", "\xc3\xa9", "\xe2\x84\xaa", "\xc4\xb1", "exe", "EXE", "\xff", "\xe3\x80\x80", "\xc3\x9f"};
    testing::SeededRandom random(2024);
    for (int i = 0; i < 30'000; ++i) {
        std::string name;
        const auto parts = *random.below(40);
        for (std::uint32_t k = 0; k < parts; ++k) name += pieces[*random.below(static_cast<std::uint32_t>(pieces.size()))];
        const auto limit = 1 + *random.below(24);
        const auto fault = testing::check_sanitized_name(policy(limit), name);
        ASSERT_TRUE(fault.empty()) << fault << " for \"" << name << "\" at limit " << limit;
    }
}

TEST(CheckIncomingFile, OrderOfChecks) {
    auto p = policy();
    p.max_file_size = 100;
    struct Case {
        std::string name;
        std::int64_t size;
        bool allowed;
        std::optional<FileCheckError> want;
    };
    const Case cases[] = {
        {"a/b", -1, false, FileCheckError::FilesDisabled},
        {"a/b", -1, true, FileCheckError::NegativeSize},
        {"ok.txt", 101, true, FileCheckError::TooLarge},
        {"a/b", 100, true, FileCheckError::BadName},
        {"ok.txt", 100, true, std::nullopt},
        {"ok.exe", 0, true, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = check_incoming_file(p, c.name, c.size, c.allowed);
        if (c.want) {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error(), *c.want) << c.name;
        } else {
            ASSERT_TRUE(r.ok()) << c.name;
            EXPECT_EQ(r.value().name, c.name);
            EXPECT_EQ(r.value().dangerous, c.name.ends_with(".exe"));
        }
    }
}

TEST(BlockedExtension, Rules) {
    const std::vector<std::string> exe = {"exe"};
    EXPECT_TRUE(has_blocked_extension(exe, "a.exe.. "));
    EXPECT_TRUE(has_blocked_extension(exe, "A.EXE"));
    EXPECT_FALSE(has_blocked_extension(exe, ".exe"));
    EXPECT_FALSE(has_blocked_extension(exe, "exe"));
    EXPECT_FALSE(has_blocked_extension(exe, "a.exe.txt"));
    EXPECT_FALSE(has_blocked_extension(exe, "aexe"));
    EXPECT_FALSE(has_blocked_extension({}, "a.exe"));
    EXPECT_TRUE(has_blocked_extension({"txt", "ps1"}, "x.PS1"));
    // A list written in capitals or with the dot means the same extensions.
    EXPECT_TRUE(has_blocked_extension({"EXE"}, "a.exe"));
    EXPECT_TRUE(has_blocked_extension({".exe"}, "a.EXE"));
    EXPECT_FALSE(has_blocked_extension({"."}, "a."));
}

TEST(Clipboard, Checks) {
    ClipboardContent plain{"x", {}, false};
    ClipboardContent marked{"x", {}, true};
    ClipboardContent formatted{"x", {"org.nspasteboard.ConcealedType"}, false};
    ClipboardContent near_miss{"x", {"CanIncludeInClipboardHistory"}, false};
    const ClipboardPolicy filter{true, true, true};
    const ClipboardPolicy no_filter{true, true, false};
    EXPECT_TRUE(clipboard_send_allowed(filter, plain));
    EXPECT_FALSE(clipboard_send_allowed(filter, marked));
    EXPECT_FALSE(clipboard_receive_allowed(filter, formatted));
    EXPECT_TRUE(clipboard_receive_allowed(filter, near_miss));
    EXPECT_TRUE(clipboard_send_allowed(no_filter, marked));
    EXPECT_FALSE(clipboard_send_allowed({false, true, false}, plain));
    EXPECT_TRUE(clipboard_receive_allowed({false, true, false}, plain));
    EXPECT_FALSE(clipboard_receive_allowed({true, false, false}, plain));
}

TEST(PathProbe, ExistsWithoutFollowingAndCanonicalText) {
    testing::TempDir dir;
    SystemPathProbe probe;
    const auto link = dir / "dangling";
    std::filesystem::create_symlink(dir / "missing", link);
    EXPECT_TRUE(probe.exists(link));
    EXPECT_FALSE(probe.exists(dir / "missing"));
    std::filesystem::create_directory(dir / "sub");
    auto r = probe.canonical_text(dir / "sub" / ".." / "sub");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), std::filesystem::canonical(dir / "sub").string());
    EXPECT_FALSE(probe.canonical_text(dir / "missing").ok());
    EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:\\x"), "C:\\x");
    EXPECT_EQ(strip_verbatim_prefix("\\\\?\\UNC\\srv\\x"), "\\\\?\\UNC\\srv\\x");
}

TEST(TrimText, WhitespaceAndByteOrderMark) {
    EXPECT_EQ(text::trim_whitespace_and_bom("\xef\xbb\xbf  bonjour le monde \xe3\x80\x80"), "bonjour le monde");
}

}  // namespace
}  // namespace zanur::device_policy
