#include "service/trust.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "scratch_support.hpp"

namespace zanur::service {
namespace {

using svctest::Scratch;

struct RightsCase {
    const char* name;
    FileSecurity security;
    RightsScope scope;
    const char* reason;  // nullptr: accepted
};

TEST(TrustRights, TableOfOwnersModesAndAccessLists) {
    using K = AclEntry::Kind;
    const std::vector<RightsCase> cases = {
        {"administrator's program", {0, 0, 0755, {}}, RightsScope::file_or_parent, nullptr},
        {"administrator group may write", {0, 0, 0775, {}}, RightsScope::file_or_parent, nullptr},
        {"world-writable file", {0, 0, 0757, {}}, RightsScope::file_or_parent, "autres a les droits 0o2"},
        {"group of a user may write", {0, 100, 0775, {}}, RightsScope::file_or_parent, "gid 100 a les droits 0o20"},
        {"group may only read", {0, 100, 0755, {}}, RightsScope::file_or_parent, nullptr},
        {"owned by a user", {1000, 0, 0755, {}}, RightsScope::file_or_parent, "propriétaire non fiable (uid 1000)"},
        {"owner checked first", {1000, 100, 0777, {}}, RightsScope::ancestor, "propriétaire non fiable (uid 1000)"},
        {"sticky folder above the parent", {0, 0, 01777, {}}, RightsScope::ancestor, nullptr},
        {"sticky folder as the parent", {0, 0, 01777, {}}, RightsScope::file_or_parent, "autres a les droits 0o2"},
        {"open folder above the parent", {0, 0, 0777, {}}, RightsScope::ancestor, "autres a les droits 0o2"},
        {"named user may write", {0, 0, 0775, {{K::user, 1000, 6}, {K::mask, 0, 7}}}, RightsScope::file_or_parent,
         "uid 1000 a les droits 0o2"},
        {"named user's write masked out", {0, 0, 0755, {{K::user, 1000, 6}, {K::mask, 0, 5}}}, RightsScope::file_or_parent,
         nullptr},
        {"named administrator may write", {0, 0, 0775, {{K::user, 0, 7}, {K::mask, 0, 7}}}, RightsScope::file_or_parent,
         nullptr},
        {"named group may write", {0, 0, 0775, {{K::group, 50, 2}, {K::mask, 0, 7}}}, RightsScope::ancestor,
         "gid 50 a les droits 0o2"},
    };
    for (const auto& c : cases) {
        const auto reason = check_rights(c.security, c.scope);
        if (c.reason == nullptr) {
            EXPECT_FALSE(reason.has_value()) << c.name << ": " << reason.value_or("");
        } else {
            EXPECT_EQ(reason.value_or("(accepted)"), c.reason) << c.name;
        }
    }
}

class TrustedPath : public ::testing::Test {
protected:
    void SetUp() override {
        if (!svctest::running_as_administrator()) GTEST_SKIP() << "needs the administrator to own the files";
        svctest::make_dir(scratch / "Zanur Support", 0755);
        svctest::write_file(program(), "program", 0755);
    }
    std::filesystem::path program() const { return scratch / "Zanur Support" / "ZanurSupport.exe"; }
    std::string refusal(const std::filesystem::path& p, const std::string& reason) const {
        return p.string() + " : modifiable par un utilisateur standard (" + reason + ")";
    }
    Scratch scratch;
};

TEST_F(TrustedPath, AdministratorsProgramUnderAStickyTemporaryFolderPasses) {
    // /tmp, world-writable with the sticky bit, stands above the parent here.
    auto r = verify_trusted_path(program());
    EXPECT_TRUE(r.ok()) << error_text(r);
}

TEST_F(TrustedPath, RefusesWhatAnotherUserCouldChange) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<std::string()> expected;
    };
    const auto folder = scratch / "Zanur Support";
    const std::vector<Case> cases = {
        {"world-writable program", [&] { ::chmod(program().c_str(), 0777); },
         [&] { return refusal(program(), "autres a les droits 0o2"); }},
        {"program owned by a user", [&] { svctest::set_owner(program(), svctest::standard_user, 0); },
         [&] { return refusal(program(), "propriétaire non fiable (uid 4242)"); }},
        {"parent writable by a user's group", [&] {
             ::chmod(folder.c_str(), 0775);
             ::chown(folder.c_str(), 0, 100);
         },
         [&] { return refusal(folder, "gid 100 a les droits 0o20"); }},
        {"parent owned by a user", [&] { svctest::set_owner(folder, svctest::standard_user, 0); },
         [&] { return refusal(folder, "propriétaire non fiable (uid 4242)"); }},
        {"folder above the parent open to all without the sticky bit", [&] { ::chmod(scratch.path().c_str(), 0777); },
         [&] { return refusal(scratch.path(), "autres a les droits 0o2"); }},
    };
    for (const auto& c : cases) {
        ::chmod(program().c_str(), 0755);
        ::chown(program().c_str(), 0, 0);
        ::chmod(folder.c_str(), 0755);
        ::chown(folder.c_str(), 0, 0);
        ::chmod(scratch.path().c_str(), 0700);
        c.arrange();
        auto r = verify_trusted_path(program());
        EXPECT_EQ(std::string(error_text(r)), c.expected()) << c.name;
    }
}

TEST_F(TrustedPath, StickyFolderAboveTheParentPassesButNotAsTheParent) {
    ::chmod(scratch.path().c_str(), 01777);
    EXPECT_TRUE(verify_trusted_path(program()).ok());
    ::chmod((scratch / "Zanur Support").c_str(), 01777);
    EXPECT_EQ(std::string(error_text(verify_trusted_path(program()))),
              refusal(scratch / "Zanur Support", "autres a les droits 0o2"));
}

TEST_F(TrustedPath, LinksAndSecondNamesAreRefused) {
    const auto link = scratch / "Zanur Support" / "via-link";
    std::filesystem::create_symlink(program(), link);
    EXPECT_EQ(std::string(error_text(verify_trusted_path(link))), refusal(link, "point d'analyse ou dossier"));

    EXPECT_EQ(std::string(error_text(verify_trusted_path(scratch / "Zanur Support"))),
              refusal(scratch / "Zanur Support", "point d'analyse ou dossier"));

    const auto second = scratch / "second-name";
    std::filesystem::create_hard_link(program(), second);
    EXPECT_EQ(std::string(error_text(verify_trusted_path(program()))), refusal(program(), "lien physique"));
    std::filesystem::remove(second);

    const auto linked_folder = scratch / "linked";
    std::filesystem::create_directory_symlink(scratch / "Zanur Support", linked_folder);
    EXPECT_EQ(std::string(error_text(verify_trusted_path(linked_folder / "ZanurSupport.exe"))),
              refusal(linked_folder, "point d'analyse"));
}

TEST_F(TrustedPath, MissingProgramGivesThePathAndTheSystemError) {
    const auto missing = scratch / "Zanur Support" / "absent";
    const std::string text(error_text(verify_trusted_path(missing)));
    EXPECT_EQ(text.rfind(missing.string() + " : ", 0), 0u) << text;
    EXPECT_NE(text.find("(os error 2)"), std::string::npos) << text;
}

// The kernel's own format of an access list (version 2, then tag, permissions, id).
std::vector<unsigned char> access_list_granting_write_to(std::uint32_t uid) {
    std::vector<unsigned char> out;
    auto u16 = [&](std::uint16_t v) { out.push_back(v & 0xff); out.push_back(v >> 8); };
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xff); };
    u32(2);
    const std::uint32_t none = 0xffffffff;
    u16(0x01); u16(7); u32(none);  // owner
    u16(0x02); u16(6); u32(uid);   // named user: read and write
    u16(0x04); u16(5); u32(none);  // owning group
    u16(0x10); u16(7); u32(none);  // mask
    u16(0x20); u16(5); u32(none);  // others
    return out;
}

TEST_F(TrustedPath, AccessListEntryGrantingWriteToAUserIsRefused) {
    const auto list = access_list_granting_write_to(1000);
    if (::setxattr(program().c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
        GTEST_SKIP() << "no access lists on this file system";
    // The kernel turns the group bits into the mask: group write now shows, but the group is
    // the administrator's; the named user is what is refused.
    EXPECT_EQ(std::string(error_text(verify_trusted_path(program()))),
              refusal(program(), "uid 1000 a les droits 0o2"));
}

TEST(RegularFile, OpensOnlyARegularFileWithOneName) {
    Scratch scratch;
    svctest::write_file(scratch / "a", "contents");
    EXPECT_TRUE(open_regular_file(scratch / "a").ok());
    std::filesystem::create_symlink(scratch / "a", scratch / "link");
    EXPECT_EQ(std::string(error_text(open_regular_file(scratch / "link"))),
              (scratch / "link").string() + " : point d'analyse ou dossier");
    EXPECT_EQ(std::string(error_text(open_regular_file(scratch.path()))),
              scratch.path().string() + " : point d'analyse ou dossier");
    std::filesystem::create_hard_link(scratch / "a", scratch / "b");
    EXPECT_EQ(std::string(error_text(open_regular_file(scratch / "a"))), (scratch / "a").string() + " : lien physique");
}

TEST(RegularFile, ComparesContentsFromTheCurrentPositions) {
    Scratch scratch;
    const std::string big(200 * 1024, 'x');
    struct Case {
        const char* name;
        std::string a, b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"identical over several blocks", big, big, true},
        {"one more byte", big, big + "y", false},
        {"one byte differs in the last block", big, big.substr(0, big.size() - 1) + "z", false},
        {"two empty files", "", "", true},
    };
    for (const auto& c : cases) {
        svctest::write_file(scratch / "a", c.a);
        svctest::write_file(scratch / "b", c.b);
        auto a = open_regular_file(scratch / "a");
        auto b = open_regular_file(scratch / "b");
        ASSERT_TRUE(a.ok() && b.ok());
        auto eq = files_equal(a->get(), b->get());
        ASSERT_TRUE(eq.ok()) << c.name;
        EXPECT_EQ(*eq, c.equal) << c.name;
    }
}

}  // namespace
}  // namespace zanur::service
