/*
 * Tests update::unpack against gzip tar archives built member by member with libarchive. This lets
 * absolute names, "..", hard links, symlinks and special files be written exactly as given. Each
 * case unpacks into a staging folder beside a sibling "outside" folder, then checks the result and
 * that outside is untouched. unpack returns nullopt on success or an error text, and takes an
 * optional callback that can stop it between members.
 */
#include "update_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "update_fixtures.hpp"

namespace tessary::update {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// One member of a hand-made archive: tar would normalise or refuse most of the hostile ones.
struct Member {
  std::string name;
  // A libarchive file type; make_archive ignores it when hard is set and writes a regular entry
  // with a hard-link name instead.
  mode_t type = AE_IFREG;
  mode_t mode = 0644;
  std::string content;
  std::string link;  // a symlink's target, or a hard link's other name
  // Selects the hard-link form, in which link names the other member and content stays empty.
  bool hard = false;
};

Member regular(std::string name, std::string content = "", mode_t mode = 0644) {
  return {std::move(name), AE_IFREG, mode, std::move(content), "", false};
}
Member folder(std::string name) {
  return {std::move(name), AE_IFDIR, 0755, "", "", false};
}
Member symbolic_link(std::string name, std::string target) {
  return {std::move(name), AE_IFLNK, 0777, "", std::move(target), false};
}
Member hard_link(std::string name, std::string target) {
  return {std::move(name), AE_IFREG, 0644, "", std::move(target), true};
}
// Writes an entry of the given type with no data, used here for a FIFO and a block device.
Member special(std::string name, mode_t type) {
  return {std::move(name), type, 0644, "", "", false};
}

// Writes `members` as a gzip-compressed tar the way a release would be made, owned by a stranger.
std::string make_archive(const fs::path& file, const std::vector<Member>& members) {
  // pax_restricted format behind a gzip filter, written straight to the file.
  archive* out = archive_write_new();
  archive_write_add_filter_gzip(out);
  archive_write_set_format_pax_restricted(out);
  archive_write_open_filename(out, file.c_str());
  for (const Member& m : members) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, m.name.c_str());
    // Every entry gets uid and gid 4242, so an unpack that kept the archive's owners would fail
    // the ownership check.
    archive_entry_set_uid(entry, 4242);
    archive_entry_set_gid(entry, 4242);
    if (m.hard) {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, m.link.c_str());
    } else {
      archive_entry_set_filetype(entry, m.type);
      if (m.type == AE_IFLNK) archive_entry_set_symlink(entry, m.link.c_str());
    }
    // Permission bits go in as given, set-id bits included, so unpack has to drop them itself.
    archive_entry_set_perm(entry, m.mode);
    // The size comes from the content, so links, folders and special files are zero-length entries
    // with no data after their header.
    archive_entry_set_size(entry, static_cast<la_int64_t>(m.content.size()));
    archive_write_header(out, entry);
    if (!m.content.empty()) archive_write_data(out, m.content.data(), m.content.size());
    archive_entry_free(entry);
  }
  // Closing finishes the gzip stream and the tar trailer before the caller reads the file.
  archive_write_close(out);
  archive_write_free(out);
  return file.string();
}

class UnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // into and outside are siblings under the scratch root, so a climbing path such as ../outside
    // reaches a real folder.
    into = scratch.root() / "staging";
    outside = scratch.root() / "outside";
    fs::create_directories(into);
    fs::create_directories(outside);
  }

  testing::Scratch scratch;
  fs::path into;
  fs::path outside;  // where a hostile archive would like to write
};

TEST_F(UnpackTest, UnpacksFilesFoldersAndLinksWithTheRunnersOwnershipAndNoSetIdBits) {
  // The folder entry "./" and the leading "./" on names exercise dot paths; mode 04755 carries the
  // setuid bit.
  auto archive =
      make_archive(scratch.root() / "release.tar.gz",
                   {folder("./"), regular("./tessary", "new host", 04755),
                    regular("./templates/web/index.html", "new page"),
                    symbolic_link("./tessary-link", "tessary"), hard_link("./tessary-again", "./tessary")});
  ASSERT_EQ(unpack(archive, into), std::nullopt);

  EXPECT_EQ(testing::read_file(into / "tessary"), "new host");
  EXPECT_EQ(testing::read_file(into / "templates" / "web" / "index.html"), "new page");
  EXPECT_EQ(fs::read_symlink(into / "tessary-link"), "tessary");
  // equivalent is true only for the same file, so the hard link must be recreated as a link, not
  // as a copy.
  EXPECT_TRUE(fs::equivalent(into / "tessary-again", into / "tessary"));
  struct stat info {};
  ASSERT_EQ(::stat((into / "tessary").c_str(), &info), 0);
  // The owner's execute bit survives while set-user-id and set-group-id are stripped.
  EXPECT_TRUE(info.st_mode & S_IXUSR);
  EXPECT_FALSE(info.st_mode & (S_ISUID | S_ISGID)) << "set-id bits are never taken from the archive";
  EXPECT_EQ(info.st_uid, ::getuid()) << "owners are never taken from the archive";
}

struct RefusedCase {
  const char* name;
  // Built from the outside folder, so absolute names and hard-link targets point at a path that
  // exists.
  std::function<std::vector<Member>(const fs::path& outside)> members;
  const char* error;
};

TEST_F(UnpackTest, RefusesMembersThatWouldLandOutsideAndSpecialFiles) {
  // Error texts are matched as substrings; the absolute cases stop at "/" because the temporary
  // folder name varies between runs.
  const std::vector<RefusedCase> cases{
      {"absolute path",
       [](const fs::path& out) {
         // A valid first member shows the refusal still comes after something may already have
         // been unpacked.
         return std::vector<Member>{regular("tessary", "x", 0755), regular((out / "planted").string())};
       },
       "the update archive is refused: it holds the path /"},
      {"climbing out",
       [](const fs::path&) { return std::vector<Member>{regular("templates/../../outside/planted")}; },
       "it holds the path templates/../../outside/planted"},
      {"hard link to a file outside",
       [](const fs::path& out) {
         return std::vector<Member>{hard_link("tessary", (out / "secret").string())};
       },
       "it holds the path /"},
      {"hard link climbing out",
       [](const fs::path&) { return std::vector<Member>{hard_link("tessary", "../outside/secret")}; },
       "it holds the path ../outside/secret"},
      {"writing through a symlink",
       [](const fs::path& out) {
         // The symlink is named inside the staging folder but points outside, and the second
         // member would be written through it. The expected text here is the generic unpack
         // failure, not the path refusal.
         return std::vector<Member>{symbolic_link("templates", out.string()),
                                    regular("templates/planted", "through")};
       },
       "the update archive cannot be unpacked"},
      {"a pipe", [](const fs::path&) { return std::vector<Member>{special("pipe", AE_IFIFO)}; },
       "it holds the path pipe"},
      {"a device", [](const fs::path&) { return std::vector<Member>{special("disk", AE_IFBLK)}; },
       "it holds the path disk"},
      {"no members", [](const fs::path&) { return std::vector<Member>{}; }, "the update archive is empty"},
  };
  // secret gives the hard-link cases a real target; the checks after each case prove it was
  // neither replaced nor joined by a planted file.
  testing::write_file(outside / "secret", "secret");
  for (const auto& c : cases) {
    // into starts empty each round, so what one case left behind cannot affect the next.
    fs::remove_all(into);
    fs::create_directories(into);
    auto archive = make_archive(scratch.root() / "release.tar.gz", c.members(outside));
    auto error = unpack(archive, into);
    ASSERT_TRUE(error.has_value()) << c.name;
    EXPECT_THAT(*error, HasSubstr(c.error)) << c.name;
    EXPECT_EQ(testing::names_in(outside), std::vector<std::string>{"secret"}) << c.name;
    EXPECT_EQ(testing::read_file(outside / "secret"), "secret") << c.name;
  }
}

TEST_F(UnpackTest, DamagedArchivesAreRefusedWithTheirReason) {
  // Three kinds of damage: plain text, the first half of a valid tar.gz holding a 200000-byte
  // member, and a path that does not exist.
  testing::write_file(scratch.root() / "text", "not a tar.gz at all");
  auto whole = testing::read_file(
      make_archive(scratch.root() / "whole.tar.gz", {regular("tessary", std::string(200000, 'x'))}));
  testing::write_file(scratch.root() / "cut.tar.gz", whole.substr(0, whole.size() / 2));
  for (const char* name : {"text", "cut.tar.gz", "missing.tar.gz"}) {
    fs::remove_all(into);
    fs::create_directories(into);
    auto error = unpack(scratch.root() / name, into);
    ASSERT_TRUE(error.has_value()) << name;
    // All three share the prefix of the generic failure, followed by the reason.
    EXPECT_THAT(*error, HasSubstr("the update archive cannot be unpacked: ")) << name;
  }
}

TEST_F(UnpackTest, StopsBetweenMembersWhenAsked) {
  auto archive = make_archive(scratch.root() / "release.tar.gz", {regular("one", "1"), regular("two", "2")});
  int asked = 0;
  // The callback returns true on its second call. The first call lets "one" through; the second
  // stops the unpack before "two" and yields an error.
  auto error = unpack(archive, into, [&] { return ++asked == 2; });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(testing::names_in(into), std::vector<std::string>{"one"});
}

TEST_F(UnpackTest, LeavesTheCallersWorkingDirectoryAlone) {
  auto before = fs::current_path();
  auto archive = make_archive(scratch.root() / "release.tar.gz", {regular("tessary", "x", 0755)});
  ASSERT_EQ(unpack(archive, into), std::nullopt);
  // After unpack the process's current folder must be the one it had before.
  EXPECT_EQ(fs::current_path(), before);
}

}  // namespace
}  // namespace tessary::update
