/*
 * Builds what the updater tests work on, signed archives and small application directories, and
 * reduces a directory tree to one comparable string. The same version can be made as archive
 * entries or straight on disk, and both forms have to agree, because a test installs the archive
 * and compares the digest of the result with that of a directory made on disk. Keys and signatures
 * come from the minisign program, run through the shell with quoted paths, and are read back from
 * the files it writes. Failed commands and unreadable files throw, so a broken fixture stops the
 * test.
 */
#include "fixtures.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

namespace kivo::updater::testing {

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string.
  std::string pattern = "/tmp/kivo-updater-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of a destructor, which would
  // end the test program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

std::string shell_quoted(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) {
    if (c == '\'') {
      // A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
      // added and the string reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string base64(std::string_view bytes) {
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  // The encoded length counts the terminating NUL: 3 bytes need 4 characters and the NUL, so 5,
  // cut back to 4 below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

KeyPair make_key_pair(const fs::path& dir, const std::string& name) {
  KeyPair pair{dir / (name + ".pub"), dir / (name + ".key"), {}};
  fs::create_directories(dir);
  run("minisign -G -f -W -p " + shell_quoted(pair.public_file) + " -s " +
      shell_quoted(pair.secret_file) + " >/dev/null");
  pair.public_base64 = base64(read_file(pair.public_file));
  return pair;
}

std::string sign_file(const fs::path& file, const KeyPair& key, bool legacy,
                      const std::string& trusted_comment) {
  const fs::path signature = file.string() + ".minisig";
  // The comment is wrapped in a path only because shell_quoted takes one. With input from
  // /dev/null, a prompt meets end of file instead of blocking the test.
  run(std::string("minisign -S -q ") + (legacy ? "-l " : "") + "-s " +
      shell_quoted(key.secret_file) + " -m " + shell_quoted(file) + " -x " +
      shell_quoted(signature) + " -t " + shell_quoted(fs::path(trusted_comment)) + " </dev/null");
  return read_file(signature);
}

std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  std::string out;
  archive* writer = archive_write_new();
  archive_write_set_format_pax_restricted(writer);
  archive_write_add_filter_gzip(writer);
  // Without this the last block is padded with zeros, and a test that cuts bytes off the end would
  // remove only padding, not archive data.
  archive_write_set_bytes_in_last_block(writer, 1);
  archive_write_open(
      writer, &out, nullptr,
      [](archive*, void* target, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(target)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const TarEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.kind) {
      case TarEntry::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The tar header carries the size, so it must be set before the header is written and
        // match the data that follows.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Kind::directory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarEntry::Kind::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case TarEntry::Kind::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case TarEntry::Kind::fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    if (archive_write_header(writer, entry) != ARCHIVE_OK) {
      throw std::runtime_error(std::string("tar: ") + archive_error_string(writer));
    }
    // For links the content is the target, already stored in the header, so only regular files
    // have data to write.
    if (e.kind == TarEntry::Kind::file && !e.content.empty()) {
      archive_write_data(writer, e.content.data(), e.content.size());
    }
    archive_entry_free(entry);
  }
  // Closing writes the end of the tar and the gzip trailer through the callback; until then the
  // returned string would be incomplete.
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

std::string marker_text(const std::string& version) {
  return "installed\nversion " + version + "\n";
}

std::string release_comment(const std::string& version) {
  return "kivo-messenger " + version + " linux-x86_64";
}

std::vector<TarEntry> application_entries(const std::string& version) {
  using K = TarEntry::Kind;
  return {
      {K::directory, "./", "", 0755},
      {K::file, "./kivo-messenger", "#!/bin/sh\necho " + version + "\n", 0755},
      {K::file, "./kivo-messenger.appdir", marker_text(version), 0644},
      {K::directory, "./resources", "", 0755},
      {K::file, "./resources/version.txt", version + "\n", 0644},
      {K::symlink, "./resources/current", "version.txt", 0777},
  };
}

// The directory must be new, since creating the link throws if it already exists. Only the
// program's mode is set explicitly; the other modes come from the umask, and 022 gives the 0755
// and 0644 used in application_entries.
void make_application_dir(const fs::path& dir, const std::string& version) {
  fs::create_directories(dir / "resources");
  write_file(dir / "kivo-messenger", "#!/bin/sh\necho " + version + "\n");
  fs::permissions(dir / "kivo-messenger", fs::perms(0755));
  write_file(dir / "kivo-messenger.appdir", marker_text(version));
  write_file(dir / "resources/version.txt", version + "\n");
  fs::create_symlink("version.txt", dir / "resources/current");
}

std::string tree_digest(const fs::path& dir) {
  // The root is recorded as "." with its permissions, so equal trees at different paths give the
  // same digest.
  std::vector<std::string> records = {
      "." + std::string(1, '\0') + std::to_string(static_cast<int>(fs::status(dir).permissions()))};
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path rel = it->path().lexically_relative(dir);
    // symlink_status describes the link itself; following it would record the target's kind and
    // lose the link.
    const auto status = fs::symlink_status(it->path());
    std::string record = rel.string() + '\0' + std::to_string(static_cast<int>(status.type())) +
                         '\0' + std::to_string(static_cast<int>(status.permissions())) + '\0';
    if (fs::is_symlink(status)) {
      record += fs::read_symlink(it->path()).string();
    } else if (fs::is_regular_file(status)) {
      record += read_file(it->path());
    }
    records.push_back(std::move(record));
  }
  // Directory iteration has no defined order, so the records are sorted before hashing.
  std::sort(records.begin(), records.end());
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  for (const std::string& record : records) {
    // The length prefix keeps record boundaries distinct: "ab", "c" is hashed as 2:ab1:c, but "a",
    // "bc" as 1:a2:bc.
    const std::string length = std::to_string(record.size()) + ':';
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(length.data()),
                              length.size());
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(record.data()),
                              record.size());
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorting is by byte value, so names starting with a dot come before "app" in the lists tests
  // expect.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kivo::updater::testing
