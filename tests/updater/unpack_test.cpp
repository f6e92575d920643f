/*
 * Checks how an archive is turned into files on disk. The first test asks the path rules directly,
 * without touching the file system; the others build real gzip-compressed tar archives in memory
 * from a list of entries and unpack them into temporary directories. Results are judged from
 * outside, by comparing tree digests, permission bits and directory listings, so a refused archive
 * must both throw UpdateError and leave nothing beside the staging directory.
 */
#include "shell/updater/unpack.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "shell/updater/error.h"

namespace kivo::updater {
namespace {

using namespace testing;
using K = TarEntry::Kind;

// A ".." component in an entry's own path is refused even where the result would stay inside, as
// in "a/../b", while "..b" is an ordinary name. Symlink targets are judged from the link's
// directory: for "lib/current", ".." lands on the root and passes, while "../.." is one level
// above it and fails.
TEST(EntryFilter, Table) {
  struct Case {
    const char* path;
    EntryKind kind;
    const char* target;
    bool allowed;
  };
  const Case cases[] = {
      {"kivo-messenger", EntryKind::regular, "", true},
      {"./kivo-messenger", EntryKind::regular, "", true},
      {"./", EntryKind::directory, "", true},
      {"a/b/c.txt", EntryKind::regular, "", true},
      {"a/..b/c", EntryKind::regular, "", true},
      {"/etc/passwd", EntryKind::regular, "", false},
      {"../evil", EntryKind::regular, "", false},
      {"./a/../../evil", EntryKind::regular, "", false},
      {"a/../b", EntryKind::regular, "", false},
      {"..", EntryKind::directory, "", false},
      {"dev/null", EntryKind::other, "", false},
      {"lib/current", EntryKind::symlink, "libfoo.so.1", true},
      {"lib/current", EntryKind::symlink, "../bin/tool", true},
      {"lib/current", EntryKind::symlink, ".", true},
      {"lib/current", EntryKind::symlink, "..", true},
      {"lib/current", EntryKind::symlink, "../..", false},
      {"current", EntryKind::symlink, "../outside", false},
      {"current", EntryKind::symlink, "a/../../outside", false},
      {"current", EntryKind::symlink, "/etc/passwd", false},
      {"current", EntryKind::symlink, "", false},
      {"copy", EntryKind::hardlink, "kivo-messenger", true},
      {"copy", EntryKind::hardlink, "/etc/shadow", false},
      {"copy", EntryKind::hardlink, "../outside", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " -> " + c.target);
    EXPECT_EQ(!entry_refusal(c.path, c.kind, c.target).has_value(), c.allowed);
  }
}

TEST(Unpack, UnpacksAnApplicationDirectory) {
  TempDir tmp;
  const fs::path expected = tmp.path() / "expected";
  const fs::path staging = tmp.path() / "staging";
  make_application_dir(expected, "0.2.0");
  fs::create_directory(staging);
  auto entries = application_entries("0.2.0");
  unpack_archive(make_tar_gz(entries), staging);
  EXPECT_EQ(tree_digest(staging), tree_digest(expected));
  EXPECT_EQ(read_file(staging / "resources/current"), "0.2.0\n");
}

// The archive's permission bits are taken, but never set-id, sticky or writable by everyone.
TEST(Unpack, DropsSetIdStickyAndWorldWritableBits) {
  // Each expected mode is the archive's mode masked with 0775: 0666 becomes 0664, 06711 becomes
  // 0711 and 01777 becomes 0775. Bits that are already narrower, such as 0600, must not be
  // widened.
  const std::pair<TarEntry, int> cases[] = {
      {{K::file, "./setuid", "x", 04755}, 0755},
      {{K::file, "./setgid", "x", 02750}, 0750},
      {{K::file, "./both", "x", 06711}, 0711},
      {{K::file, "./shared", "x", 0666}, 0664},
      {{K::file, "./private", "x", 0600}, 0600},
      {{K::directory, "./sticky", "", 01777}, 0775},
      {{K::directory, "./setgid-dir", "", 02755}, 0755},
  };
  TempDir tmp;
  std::vector<TarEntry> entries = application_entries("0.2.0");
  for (const auto& [entry, mode] : cases) entries.push_back(entry);
  entries.front().mode = 01777;  // the archive's root
  unpack_archive(make_tar_gz(entries), tmp.path());
  for (const auto& [entry, mode] : cases) {
    SCOPED_TRACE(entry.path);
    // The comparison is exact, so leftover set-id or sticky bits fail it, and so would a umask
    // that strips group write from the expected 0664.
    EXPECT_EQ(fs::symlink_status(tmp.path() / entry.path).permissions(), fs::perms(mode));
  }
  EXPECT_EQ(fs::status(tmp.path()).permissions(), fs::perms(0775));
}

TEST(Unpack, RefusesArchivesThatReachOutside) {
  // In the symlink chain each target looks harmless as text: "again/.." reads as the root.
  // Followed on disk, "again" leads through "here" to the root itself, so its ".." is the root's
  // parent. Judging the text of one target at a time is therefore not enough.
  const std::vector<std::pair<const char*, std::vector<TarEntry>>> cases = {
      {"absolute path", {{K::file, "/tmp/kivo-updater-escaped", "x"}}},
      {"dot-dot", {{K::file, "../escaped", "x"}}},
      {"dot-dot inside", {{K::directory, "sub", ""}, {K::file, "sub/../../escaped", "x"}}},
      {"symlink to an absolute path", {{K::symlink, "etc", "/etc"}}},
      {"symlink climbing out", {{K::symlink, "up", "../escaped"}}},
      {"symlink chain climbing out",
       {{K::symlink, "here", "."}, {K::symlink, "again", "here"}, {K::symlink, "up", "again/.."}}},
      {"write through a symlink", {{K::symlink, "here", "."}, {K::file, "here/through", "x"}}},
      {"hard link to an absolute path", {{K::hardlink, "shadow", "/etc/hostname"}}},
      {"fifo", {{K::fifo, "pipe", ""}}},
      {"a file over a symlink of the same name",
       {{K::symlink, "link", "kivo-messenger"}, {K::file, "link", "x"}}},
  };
  for (const auto& [name, entries] : cases) {
    SCOPED_TRACE(name);
    TempDir tmp;
    // The extra level gives "../escaped" a place to land inside the temporary directory, where the
    // listing of "deep" below would reveal it.
    const fs::path staging = tmp.path() / "deep/staging";
    fs::create_directories(staging);
    // The valid entries come first, so the added ones are what causes the refusal.
    std::vector<TarEntry> all = application_entries("0.2.0");
    all.insert(all.end(), entries.begin(), entries.end());
    EXPECT_THROW(unpack_archive(make_tar_gz(all), staging), UpdateError);
    EXPECT_EQ(listing(tmp.path() / "deep"), std::vector<std::string>{"staging"});
    EXPECT_FALSE(fs::exists("/tmp/kivo-updater-escaped"));
  }
}

TEST(Unpack, RefusesDamagedArchives) {
  const std::string good = make_tar_gz(application_entries("0.2.0"));
  std::string flipped = good;
  // Damage starts past gzip's fixed ten-byte header, so the data still begins like a gzip file and
  // the fault has to be noticed while reading the content.
  for (std::size_t i = 20; i < flipped.size(); i += 7) flipped[i] ^= 0x5a;
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"not an archive", "just some text, certainly not gzip"},
      {"truncated", good.substr(0, good.size() / 2)},
      {"corrupt", flipped},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    TempDir tmp;
    EXPECT_THROW(unpack_archive(bytes, tmp.path()), UpdateError);
  }
}

}  // namespace
}  // namespace kivo::updater
