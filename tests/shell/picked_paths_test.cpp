/*
 * Checks how user-chosen or pasted content becomes net::PickedFile records. A URI list is first
 * reduced to local paths, a path is then turned into a record if it leads to a regular file, and
 * pasted image data becomes a record without touching the disk. A record made from a path carries
 * the path and no bytes; one made from pasted data carries bytes and an empty path.
 */
#include "shell/platform/picked_paths.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;

TEST(PickedPaths, UriListsGiveTheirLocalFiles) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"file:///home/anna/a.txt\r\nfile:///home/anna/b%20c.pdf\r\n",
       {"/home/anna/a.txt", "/home/anna/b c.pdf"}},
      {"# comment\nfile:///tmp/x\n\n", {"/tmp/x"}},
      {"file://localhost/tmp/y", {"/tmp/y"}},
      {"file:///tmp/%D0%BE%D1%82%D1%87%D1%91%D1%82.txt", {"/tmp/отчёт.txt"}},
      // Not local files: other schemes, other hosts, relative or broken URIs.
      {"https://kivo.test/a.txt\nfile://server/share/a\nfile:relative\n/etc/passwd\n", {}},
      {"", {}},
  };
  // Order is part of the comparison. Percent escapes are decoded, so "b%20c.pdf" becomes "b
  // c.pdf", and both CRLF and LF end a line.
  for (const auto& [list, paths] : cases) EXPECT_EQ(paths_from_uri_list(list), paths) << list;
}

TEST(PickedPaths, OnlyRegularFilesArePicked) {
  testing::TempDir dir;
  const fs::path file = fs::path(dir.path()) / "Отчёт.pdf";
  // The temporary stream closes at the end of this statement, so all 8 characters are on disk
  // before the size is read below.
  std::ofstream(file) << "%PDF-1.7";
  const fs::path link = fs::path(dir.path()) / "link.txt";
  fs::create_symlink(file, link);

  const std::optional<net::PickedFile> picked = picked_from_path(file.string());
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(picked->name, "Отчёт.pdf");
  EXPECT_EQ(picked->size, 8u);
  EXPECT_EQ(picked->mime_type, "application/pdf");
  EXPECT_EQ(picked->path, file.string());
  EXPECT_EQ(picked->bytes, nullptr);

  // A link is picked as the file it leads to, under the name the user chose.
  const std::optional<net::PickedFile> through_link = picked_from_path(link.string());
  ASSERT_TRUE(through_link.has_value());
  EXPECT_EQ(through_link->path, file.string());
  EXPECT_EQ(through_link->name, "link.txt");

  // A directory, a missing path and a character device: each yields no record instead of an
  // exception.
  EXPECT_FALSE(picked_from_path(dir.path()).has_value());
  EXPECT_FALSE(picked_from_path(dir.path() + "/missing").has_value());
  EXPECT_FALSE(picked_from_path("/dev/null").has_value());
}

TEST(PickedPaths, APastedImageIsNamedAfterTheTime) {
  // The file name is built from local time, so the zone is pinned for the process; tzset makes the
  // C library take up the new value.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2026-12-18 03:15:42 UTC
  const net::PickedFile image = picked_png(std::string("\x89PNG", 4), 1797563742);
  // Hour and minute come from 03:15:42; the seconds are left out.
  EXPECT_EQ(image.name, "image-2026-12-18-0315.png");
  EXPECT_EQ(image.mime_type, "image/png");
  EXPECT_EQ(image.size, 4u);
  ASSERT_NE(image.bytes, nullptr);
  EXPECT_EQ(*image.bytes, std::string("\x89PNG", 4));
  EXPECT_TRUE(image.path.empty());
}

}  // namespace
}  // namespace kivo::platform
