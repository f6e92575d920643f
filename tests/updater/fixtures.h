#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::updater::testing {

namespace fs = std::filesystem;

// A directory under /tmp removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view content);
// Runs a shell command; throws when it does not exit with 0.
void run(const std::string& command);
std::string shell_quoted(const fs::path& path);
std::string base64(std::string_view bytes);

// A minisign key pair made by the minisign CLI, without a password.
struct KeyPair {
  fs::path public_file;
  fs::path secret_file;
  // Base64 of the public-key file's text, as the updater is configured with.
  std::string public_base64;
};
KeyPair make_key_pair(const fs::path& dir, const std::string& name);

// Signs `file` with the minisign CLI and returns the signature file's text.
std::string sign_file(const fs::path& file, const KeyPair& key, bool legacy = false,
                      const std::string& trusted_comment = "kivo test release");

struct TarEntry {
  enum class Kind { file, directory, symlink, hardlink, fifo } kind = Kind::file;
  std::string path;
  std::string content;  // file content, or the link's target
  int mode = 0644;
};
// A gzip-compressed tar archive holding exactly these entries, in this order.
std::string make_tar_gz(const std::vector<TarEntry>& entries);

// The application directory's marker as an installation of `version` has it.
std::string marker_text(const std::string& version);
// The trusted comment scripts/release signs for `version` on this platform.
std::string release_comment(const std::string& version);

// The entries that make up a small application directory of the given version.
std::vector<TarEntry> application_entries(const std::string& version);
// Creates such a directory on disk.
void make_application_dir(const fs::path& dir, const std::string& version);

// A digest over every name, kind, permission bit, file content and link target below `dir`.
std::string tree_digest(const fs::path& dir);
// Names directly inside `dir`, sorted.
std::vector<std::string> listing(const fs::path& dir);

}  // namespace kivo::updater::testing
