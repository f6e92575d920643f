/*
 * Checks how a dropped list of URIs becomes the event detail for the page: each regular local file
 * is put in a store under a handle, and the detail carries that handle with name, size and type
 * but is not checked for a path. The helper looks every handle up again and compares both sides,
 * so the tests see which files the handles really stand for. A list that yields no file gives no
 * detail at all.
 */
#include "shell/platform/dropped_files.h"

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;

// Filled from the store's entry, not from the JSON, so the path can be compared too.
struct Dropped {
  std::string name;
  std::uint64_t size;
  std::string path;
};

// What a drop of `uri_list` hands the page, with the file each handle stands for in the store.
std::vector<Dropped> drop(const std::string& uri_list, net::PickedFiles& store) {
  const std::optional<Json> detail = dropped_files_detail(uri_list, 0, 0, store);
  std::vector<Dropped> files;
  if (!detail) return files;
  for (const Json& file : detail->at("files")) {
    const std::optional<net::PickedFile> picked = store.find(file.at("handle").get<std::string>());
    EXPECT_TRUE(picked.has_value()) << file.dump();
    // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value,
    // so this guards the dereferences below.
    if (!picked) continue;
    EXPECT_EQ(file.at("name"), picked->name);
    EXPECT_EQ(file.at("size"), picked->size);
    EXPECT_EQ(file.at("mime_type"), picked->mime_type);
    files.push_back({picked->name, picked->size, picked->path});
  }
  return files;
}

TEST(DroppedFiles, AUriListBecomesHandlesForItsRegularLocalFiles) {
  testing::TempDir dir;
  const fs::path root(dir.path());
  // The sizes expected below are the bytes written here: 5, 8 and 1.
  std::ofstream(root / "notes.txt") << "12345";
  std::ofstream(root / "План на неделю.pdf") << "%PDF-1.7";
  // In a URI `%25` stands for the percent sign, while `+` is a plain plus and must not turn into a
  // blank as it does in form data.
  std::ofstream(root / "100% a+b.txt") << "x";
  fs::create_directory(root / "folder");
  // The root path begins with a slash, so the URI gets three in a row: an empty host, meaning this
  // machine.
  const std::string base = "file://" + root.string();
  const std::string notes = (root / "notes.txt").string();
  const std::string plan = (root / "План на неделю.pdf").string();
  const std::string percent = (root / "100% a+b.txt").string();

  const std::vector<std::pair<std::string, std::vector<Dropped>>> cases = {
      {base + "/notes.txt\r\n", {{"notes.txt", 5, notes}}},
      // Percent-encoded names (the way file managers write any byte outside plain ASCII).
      {base + "/%D0%9F%D0%BB%D0%B0%D0%BD%20%D0%BD%D0%B0%20%D0%BD%D0%B5%D0%B4%D0%B5%D0%BB%D1%8E.pdf",
       {{"План на неделю.pdf", 8, plan}}},
      {base + "/100%25%20a+b.txt", {{"100% a+b.txt", 1, percent}}},
      {"file://localhost" + root.string() + "/notes.txt", {{"notes.txt", 5, notes}}},
      // Several, in the source's order, with what is not a regular local file left out.
      {"# dragged from a file manager\r\n" + base + "/folder\r\nhttps://kivo.test/notes.txt\r\n" +
           base + "/notes.txt\r\n" + base + "/missing.txt\r\nfile://server" + notes + "\r\n" +
           base + "/100%25%20a+b.txt\r\nfile:///dev/null\r\n",
       {{"notes.txt", 5, notes}, {"100% a+b.txt", 1, percent}}},
      // A folder, a web link, a remote host, a broken escape, a bare path: no file, no event.
      {base + "/folder\r\n", {}},
      {"https://kivo.test/a.txt\r\n", {}},
      {"file://server" + notes, {}},
      {base + "/notes%2.txt", {}},
      {notes, {}},
      {"", {}},
  };
  for (const auto& [uri_list, expected] : cases) {
    // A new store for each list, so the size check below counts only this list's files.
    net::PickedFiles store;
    const std::vector<Dropped> got = drop(uri_list, store);
    // Has to end the test on a mismatch, because the loop indexes `expected` by the size of `got`.
    ASSERT_EQ(got.size(), expected.size()) << uri_list;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, expected[i].name) << uri_list;
      EXPECT_EQ(got[i].size, expected[i].size) << uri_list;
      EXPECT_EQ(got[i].path, expected[i].path) << uri_list;
    }
    // Entries that were left out must not leave a handle in the store either.
    EXPECT_EQ(store.size(), expected.size()) << uri_list;
    // This second call adds handles of its own to the store, so it has to come after the size
    // check.
    EXPECT_EQ(dropped_files_detail(uri_list, 0, 0, store).has_value(), !expected.empty())
        << uri_list;
  }
}

TEST(DroppedFiles, TheDetailCarriesTheDropPointAndAFreshHandlePerFile) {
  testing::TempDir dir;
  const fs::path file = fs::path(dir.path()) / "a.txt";
  std::ofstream(file) << "abc";
  const std::string uri = "file://" + file.string() + "\n";
  net::PickedFiles store;

  // The same URI twice: handles belong to entries of the list, not to files, so one file gets two
  // different ones.
  const std::optional<Json> first = dropped_files_detail(uri + uri, 412, 37, store);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->at("x"), 412);
  EXPECT_EQ(first->at("y"), 37);
  ASSERT_EQ(first->at("files").size(), 2u);
  const std::string handle = first->at("files")[0].at("handle");
  EXPECT_TRUE(std::regex_match(handle, std::regex("[0-9a-f]{32}"))) << handle;
  EXPECT_NE(handle, first->at("files")[1].at("handle"));
  EXPECT_EQ(first->at("files")[0].at("mime_type"), "text/plain");

  const std::optional<net::PickedFile> picked = store.find(handle);
  ASSERT_TRUE(picked.has_value());
  // The handle is random-looking hex text without the path; only the store leads from it to the
  // file.
  EXPECT_EQ(picked->path, file.string());
}

}  // namespace
}  // namespace kivo::platform
