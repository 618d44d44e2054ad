#include "service/secure_dir.hpp"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scratch_support.hpp"

namespace zanur::service {
namespace {

using svctest::Scratch;

class SecureDir : public ::testing::Test {
protected:
    void SetUp() override {
        if (!svctest::running_as_administrator()) GTEST_SKIP() << "needs the administrator to own the folders";
    }
    Scratch scratch;
};

TEST_F(SecureDir, CreatesTheFolderWithExactlyTheMode) {
    const auto dir = scratch / "Zanur";
    const mode_t old_mask = ::umask(0077);
    auto r = ensure_secure_dir(dir, install_dir_mode);
    ::umask(old_mask);
    ASSERT_TRUE(r.ok()) << error_text(r);
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_EQ(svctest::mode_of(dir), 0755u);
    EXPECT_EQ(svctest::owner_of(dir), 0u);
}

TEST_F(SecureDir, RepairsAnAdministratorsFolderAndKeepsItsContents) {
    const auto dir = scratch / "Zanur";
    svctest::make_dir(dir, 0777);
    svctest::write_file(dir / "support-svc.log", "kept\n");
    ::chown(dir.c_str(), 0, 100);
    ASSERT_TRUE(ensure_secure_dir(dir, data_dir_mode).ok());
    EXPECT_EQ(svctest::mode_of(dir), 0700u);
    struct stat st {};
    ::stat(dir.c_str(), &st);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(svctest::read_file(dir / "support-svc.log"), "kept\n");
}

TEST_F(SecureDir, PlantedFolderIsRemovedWithoutFollowingLinksInside) {
    // A standard user made the folder first, with a file of theirs and a link to a file the
    // service must never touch.
    const auto outside = scratch / "outside";
    svctest::make_dir(outside, 0700);
    svctest::write_file(outside / "precious", "precious");
    const auto dir = scratch / "Zanur";
    svctest::make_dir(dir, 0777);
    svctest::make_dir(dir / "sub", 0777);
    svctest::write_file(dir / "sub" / "planted", "x");
    std::filesystem::create_directory_symlink(outside, dir / "sub" / "to-outside");
    std::filesystem::create_symlink(outside / "precious", dir / "support-svc.log");
    svctest::set_owner(dir, svctest::standard_user, svctest::standard_user);

    auto r = ensure_secure_dir(dir, data_dir_mode);
    ASSERT_TRUE(r.ok()) << error_text(r);
    EXPECT_EQ(svctest::owner_of(dir), 0u);
    EXPECT_EQ(svctest::mode_of(dir), 0700u);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    EXPECT_EQ(svctest::read_file(outside / "precious"), "precious");
}

TEST_F(SecureDir, LinkInThePlaceOfTheFolderIsRemovedNotItsTarget) {
    const auto target = scratch / "target";
    svctest::make_dir(target, 0755);
    svctest::write_file(target / "file", "kept");
    const auto dir = scratch / "Zanur";
    std::filesystem::create_directory_symlink(target, dir);

    ASSERT_TRUE(ensure_secure_dir(dir, data_dir_mode).ok());
    EXPECT_FALSE(std::filesystem::is_symlink(dir));
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_EQ(svctest::read_file(target / "file"), "kept");
    EXPECT_EQ(svctest::mode_of(target), 0755u);
}

TEST_F(SecureDir, RefusesALinkAboveAndAFileInItsPlace) {
    svctest::make_dir(scratch / "real", 0755);
    std::filesystem::create_directory_symlink(scratch / "real", scratch / "above");
    EXPECT_EQ(std::string(error_text(ensure_secure_dir(scratch / "above" / "Zanur", data_dir_mode))),
              (scratch / "above").string() + " est un point d'analyse");
    EXPECT_FALSE(std::filesystem::exists(scratch / "real" / "Zanur"));

    svctest::write_file(scratch / "Zanur", "a file of the administrator");
    EXPECT_EQ(std::string(error_text(ensure_secure_dir(scratch / "Zanur", data_dir_mode))),
              (scratch / "Zanur").string() + " n'est pas un dossier");
}

TEST_F(SecureDir, UserFileInThePlaceOfTheFolderIsReplaced) {
    const auto dir = scratch / "Zanur";
    svctest::write_file(dir, "planted", 0666);
    svctest::set_owner(dir, svctest::standard_user, svctest::standard_user);
    ASSERT_TRUE(ensure_secure_dir(dir, install_dir_mode).ok());
    EXPECT_TRUE(std::filesystem::is_directory(dir));
}

TEST_F(SecureDir, AccessListsAreTakenOff) {
    const auto dir = scratch / "Zanur";
    svctest::make_dir(dir, 0755);
    std::vector<unsigned char> list;
    auto u16 = [&](std::uint16_t v) { list.push_back(v & 0xff); list.push_back(v >> 8); };
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) list.push_back((v >> (8 * i)) & 0xff); };
    u32(2);
    u16(0x01); u16(7); u32(0xffffffff);
    u16(0x02); u16(7); u32(1000);
    u16(0x04); u16(5); u32(0xffffffff);
    u16(0x10); u16(7); u32(0xffffffff);
    u16(0x20); u16(5); u32(0xffffffff);
    if (::setxattr(dir.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
        GTEST_SKIP() << "no access lists on this file system";
    ASSERT_TRUE(ensure_secure_dir(dir, install_dir_mode).ok());
    EXPECT_LT(::getxattr(dir.c_str(), "system.posix_acl_access", nullptr, 0), 0);
    EXPECT_EQ(svctest::mode_of(dir), 0755u);
}

}  // namespace
}  // namespace zanur::service
