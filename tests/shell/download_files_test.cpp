/*
 * Checks how a suggested file name is made fit for a folder, how a number is worked into it, and
 * how the file is then created on disk. The first three tests only compare strings; the rest use a
 * fixture with a scratch directory. A created file comes back as a path or an error, with the
 * other left empty, and a name already taken leads to the next numbered one.
 */
#include "shell/platform/download_files.h"

#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(DownloadFiles, SuggestedNamesAreMadeSafe) {
  const std::pair<std::string, std::string> cases[] = {
      {"Отчёт за ноябрь.pdf", "Отчёт за ноябрь.pdf"},
      {"../../.bashrc", "_.._.bashrc"},
      {"/etc/passwd", "_etc_passwd"},
      {"a\\b.txt", "a_b.txt"},
      {"..", "download"},
      {".hidden", "hidden"},
      {" . .profile", "profile"},
      {"tab\there\nnew\x7f.txt", "tabherenew.txt"},
      {"c1\xC2\x85"
       "control.txt",
       "c1control.txt"},
      {"bad\xFF"
       "utf8.txt",
       "bad\xEF\xBF\xBD"
       "utf8.txt"},
      {"  spaced.pdf  ", "spaced.pdf"},
      {"", "download"},
      {"\x01\x02", "download"},
      // NUL is a control character like the rest, not the end of the name.
      {"a\0b.txt"s, "ab.txt"},
      {"\0\0"s, "download"},
      // Invisible format characters that make a name read otherwise than it is.
      {"\u202Egnp.exe", "gnp.exe"},
      {"photo\u202Egpj.scr", "photogpj.scr"},
      {"\u2066evil\u2069\u2067.txt\u2068", "evil.txt"},
      {"zero\u200Bwidth\u200C\u200D\u200E\u200F.txt", "zerowidth.txt"},
      {"\u202A\u202B\u202C\u202Dembed.txt", "embed.txt"},
      {"word\u2060\u2061\u2062\u2063\u2064joiner.txt", "wordjoiner.txt"},
      {"\uFEFFbom.txt", "bom.txt"},
      {"arabic\u061Cmark.txt", "arabicmark.txt"},
      {"soft\u00ADhyphen.txt", "softhyphen.txt"},
      {"line\u2028para\u2029.txt", "linepara.txt"},
      {"\u202E\u200B", "download"},
      {"\u202E.bashrc", "bashrc"},
  };
  for (const auto& [suggested, safe] : cases) {
    EXPECT_EQ(safe_download_name(suggested), safe) << suggested;
  }
}

TEST(DownloadFiles, LongNamesKeepTheirExtensionAndWholeCharacters) {
  std::string long_name;
  for (int i = 0; i < 200; ++i) long_name += "ж";  // two bytes each
  const std::string safe = safe_download_name(long_name + ".pdf");
  EXPECT_LE(safe.size(), 255u);
  EXPECT_EQ(safe.substr(safe.size() - 4), ".pdf");
  // Of 255 bytes, `.pdf` takes 4 and leaves 251. Two-byte characters fill 250 of them, so 254 is
  // the longest name without half a character.
  EXPECT_EQ(safe.size(), 254u + 0u) << "whole characters only";
  // Adding ` (12)` to 254 bytes would give 259, so the stem must be shortened again.
  const std::string numbered = numbered_download_name(safe, 12);
  EXPECT_LE(numbered.size(), 255u);
  EXPECT_EQ(numbered.substr(numbered.size() - 9), " (12).pdf");
}

TEST(DownloadFiles, NumberedNamesGoBeforeTheExtension) {
  EXPECT_EQ(numbered_download_name("Отчёт за ноябрь.pdf", 1), "Отчёт за ноябрь (1).pdf");
  // Only the last suffix counts as the extension.
  EXPECT_EQ(numbered_download_name("archive.tar.gz", 2), "archive.tar (2).gz");
  EXPECT_EQ(numbered_download_name("README", 3), "README (3)");
}

class DownloadFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kivo-downloads-" + std::to_string(::getpid()));
    // Clears leftovers but does not create the directory, so the tests show that
    // create_download_file makes it.
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(DownloadFolder, CreatesTheFolderAndNeverReplacesAFile) {
  const std::string folder = (dir_ / "nested/Загрузки").string();
  const CreatedFile first = create_download_file(folder, "a.pdf");
  ASSERT_EQ(first.error, "");
  EXPECT_EQ(first.path, folder + "/a.pdf");
  std::ofstream(first.path) << "kept";

  const CreatedFile second = create_download_file(folder, "a.pdf");
  ASSERT_EQ(second.error, "");
  EXPECT_EQ(second.path, folder + "/a (1).pdf");
  // The file exists, empty, as soon as its path is returned, which keeps the name taken.
  EXPECT_EQ(fs::file_size(second.path), 0u);
  std::ifstream kept(first.path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");

  // A link planted under the next name is not followed: the download takes the one after it.
  fs::create_symlink("/etc/hostname", folder + "/a (2).pdf");
  EXPECT_EQ(create_download_file(folder, "a.pdf").path, folder + "/a (3).pdf");
}

TEST_F(DownloadFolder, DownloadsOfOneNameAtOnceGetFilesOfTheirOwn) {
  const std::string folder = dir_.string();
  constexpr int kThreads = 8;
  // Sized before the threads start; each thread writes only its own element, so no lock is needed.
  std::vector<std::string> paths(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] { paths[i] = create_download_file(folder, "same.bin").path; });
  }
  for (auto& thread : threads) thread.join();
  const std::set<std::string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads));
  // A single failed creation would still count as a distinct path, so the empty one is ruled out
  // separately.
  EXPECT_EQ(distinct.count(""), 0u);
}

TEST_F(DownloadFolder, AFolderThatCannotBeMadeIsReported) {
  fs::create_directories(dir_);
  // A regular file in place of a parent directory makes the creation fail even for root, which
  // missing permissions would not.
  std::ofstream(dir_ / "file") << "x";
  const CreatedFile file = create_download_file((dir_ / "file/sub").string(), "a.pdf");
  EXPECT_EQ(file.path, "");
  EXPECT_NE(file.error.find("file/sub"), std::string::npos) << file.error;
}

}  // namespace
}  // namespace kivo::platform
