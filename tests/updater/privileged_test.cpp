/*
 * Tests installing a signed release archive over an existing application, first by calling
 * install_signed_archive and then by running the helper executable. The fixture starts from an
 * application at 0.1.0 and an archive signed as 0.2.0, kept in separate directories. Refused
 * requests must leave the application's digest as it was and nothing new beside it. A separate
 * test takes a request through its command line form and back. The executable is run only when the
 * tests have root rights.
 */
#include "shell/updater/privileged.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "fixtures.h"
#include "shell/updater/error.h"

namespace kivo::updater {
namespace {

using namespace testing;
using K = TarEntry::Kind;

constexpr const char* kPlatform = "linux-x86_64";

// Entries whose modes ask for what the helper never creates: set-id, sticky, world-writable.
std::vector<TarEntry> entries_with_risky_modes(const std::string& version) {
  // The ordinary entries come first, so the archive still holds a complete application of this
  // version.
  std::vector<TarEntry> entries = application_entries(version);
  entries.push_back({K::file, "./setuid-shell", "#!/bin/sh\n", 04755});
  entries.push_back({K::file, "./setgid-tool", "#!/bin/sh\n", 02755});
  entries.push_back({K::directory, "./sticky", "", 01777});
  entries.push_back({K::file, "./shared", "x", 0666});
  return entries;
}

// Every entry below `dir` whose mode has a set-id, sticky or world-writable bit.
std::vector<std::string> risky_entries(const fs::path& dir) {
  // Paths are relative to dir, so a failed expectation names the entries. Directory iteration has
  // no fixed order, so a comparison with more than one expected entry would need sorting first.
  std::vector<std::string> found;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat st {};
    // lstat looks at a link itself and not at its target. Links are then left out, because on
    // Linux their mode reads as 0777 and would count as world-writable.
    if (::lstat(it->path().c_str(), &st) == 0 && !S_ISLNK(st.st_mode) &&
        (st.st_mode & (S_ISUID | S_ISGID | S_ISVTX | S_IWOTH)) != 0) {
      found.push_back(it->path().lexically_relative(dir).string());
    }
  }
  return found;
}

// Each argument is quoted, so spaces and shell characters stay within it. Error output is dropped.
// The result is the raw status from std::system, not an exit code, so compare it only with zero.
int run_command(const std::vector<std::string>& command) {
  std::string line;
  for (const std::string& arg : command) line += shell_quoted(arg) + " ";
  return std::system((line + "2>/dev/null").c_str());
}

// The helper's work with the user's files in one place (`user_`) and the installation in another
// (`tmp_`), as under pkexec.
class PrivilegedInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_application_dir(app_, "0.1.0");
    before_ = tree_digest(app_);
    request_ = {app_, user_.path() / "release.tar.gz", user_.path() / "release.tar.gz.minisig",
                "0.2.0"};
    // The archive has to be written before sign, which works over the file at this path.
    write_file(request_.archive, make_tar_gz(entries_with_risky_modes("0.2.0")));
    sign(ours_, "0.2.0");
  }

  // Replaces the signature at the path the request names. The version goes only into the signed
  // comment, so the same 0.2.0 archive can be signed as 0.3.0.
  void sign(const KeyPair& key, const std::string& version) {
    write_file(request_.signature,
               sign_file(request_.archive, key, false, release_comment(version)));
  }

  // What the helper knows for itself, as opposed to what the request claims: its directory, its
  // key and its platform. Each call builds a new value, so a case may change its copy.
  HelperIdentity identity() const { return {app_, ours_.public_base64, kPlatform}; }

  // Members are initialized in the order they are declared: keys_ must stay above ours_ and tmp_
  // above app_, whose initializers use them. tmp_ holds nothing but the application, which lets
  // the tests spot leftovers by listing it.
  TempDir tmp_;
  TempDir user_;
  TempDir keys_;
  KeyPair ours_ = make_key_pair(keys_.path(), "ours");
  fs::path app_ = tmp_.path() / "app";
  std::string before_;
  PrivilegedRequest request_;
};

TEST_F(PrivilegedInstallTest, InstallsTheSignedReleaseWithoutSetIdStickyOrWorldWritableBits) {
  install_signed_archive(request_, identity());
  EXPECT_EQ(directory_version(app_), "0.2.0");
  // The special and world-write bits go and the others stay: 04755 becomes 0755, 01777 becomes
  // 0775 and 0666 becomes 0664.
  EXPECT_EQ(fs::status(app_ / "setuid-shell").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(app_ / "setgid-tool").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(app_ / "sticky").permissions(), fs::perms(0775));
  EXPECT_EQ(fs::status(app_ / "shared").permissions(), fs::perms(0664));
  EXPECT_EQ(risky_entries(app_), std::vector<std::string>{});
  // A work directory left next to the application would show up here.
  EXPECT_EQ(listing(tmp_.path()), std::vector<std::string>{"app"});
}

TEST_F(PrivilegedInstallTest, RefusesWhatItCannotTrustAndChangesNothing) {
  const KeyPair theirs = make_key_pair(keys_.path(), "theirs");
  const fs::path other_app = user_.path() / "other/app";
  struct Case {
    const char* name;
    // Works on copies of the request and identity, but may also rewrite files on disk, which is
    // why the loop sets those up again for each case.
    std::function<void(PrivilegedRequest&, HelperIdentity&)> change;
    const char* error_part;
  };
  const Case cases[] = {
      {"a helper built without a key",
       [](PrivilegedRequest&, HelperIdentity& helper) { helper.public_key = ""; },
       "built without an update key"},
      {"another installation directory",
       [&](PrivilegedRequest& request, HelperIdentity&) {
         // An application really exists at this place, so the refusal is due to where it is and
         // not to a missing installation.
         make_application_dir(other_app, "0.1.0");
         request.install_dir = other_app;
       },
       "only into its own directory"},
      {"a copy the package manager owns",
       [&](PrivilegedRequest&, HelperIdentity&) {
         // The marker keeps its usual text for 0.1.0; the added line alone makes this copy count
         // as the package manager's.
         write_file(app_ / kApplicationDirMarker, marker_text("0.1.0") + "install package\n");
       },
       "come with the package manager"},
      {"archive bytes changed after signing",
       [](PrivilegedRequest& request, HelperIdentity&) {
         std::string bytes = read_file(request.archive);
         bytes[bytes.size() / 2] ^= 0x01;
         write_file(request.archive, bytes);
       },
       "does not verify"},
      {"signed with another key",
       [&](PrivilegedRequest&, HelperIdentity&) { sign(theirs, "0.2.0"); }, "another key"},
      {"signed as another version",
       [&](PrivilegedRequest&, HelperIdentity&) { sign(ours_, "0.3.0"); }, "not the offered"},
      {"signed for another platform",
       [](PrivilegedRequest&, HelperIdentity& helper) { helper.platform = "linux-aarch64"; },
       "not the offered"},
      {"a symlink planted in place of the archive",
       [](PrivilegedRequest& request, HelperIdentity&) {
         // The link leads to the intact signed archive, so this case fails only because links are
         // not followed. The expected message is the system's text for ELOOP, which open reports
         // for a link under O_NOFOLLOW.
         const fs::path real = request.archive.string() + ".real";
         fs::rename(request.archive, real);
         fs::create_symlink(real, request.archive);
       },
       "Too many levels of symbolic links"},
      {"a symlink planted in place of the signature",
       [](PrivilegedRequest& request, HelperIdentity&) {
         const fs::path real = request.signature.string() + ".real";
         fs::rename(request.signature, real);
         fs::create_symlink(real, request.signature);
       },
       "Too many levels of symbolic links"},
      {"a directory in place of the archive",
       [](PrivilegedRequest& request, HelperIdentity&) {
         fs::remove(request.archive);
         fs::create_directory(request.archive);
       },
       "is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have changed the marker, the archive or the signature, so all three are
    // made anew, the archive ahead of its signature.
    fs::remove_all(app_);
    make_application_dir(app_, "0.1.0");
    write_file(request_.archive, make_tar_gz(entries_with_risky_modes("0.2.0")));
    sign(ours_, "0.2.0");
    PrivilegedRequest request = request_;
    HelperIdentity helper = identity();
    c.change(request, helper);
    // Taken after change, because the package manager case itself edits a file inside app_.
    const std::string installed = tree_digest(app_);
    try {
      install_signed_archive(request, helper);
      ADD_FAILURE() << "installed";
    } catch (const UpdateError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error_part), std::string::npos) << e.what();
    }
    EXPECT_EQ(tree_digest(app_), installed);
    EXPECT_EQ(listing(tmp_.path()), std::vector<std::string>{"app"});
    // Exists only after the case with another directory. That application must be untouched as
    // well, and is then removed so that later cases skip this block.
    if (fs::exists(other_app)) {
      EXPECT_EQ(directory_version(other_app), "0.1.0");
      EXPECT_EQ(listing(other_app.parent_path()), std::vector<std::string>{"app"});
      fs::remove_all(other_app.parent_path());
    }
    // remove_all deletes a link and not its target, so the renamed ".real" files remain for the
    // next loop. The directory must end up empty, or the next write could meet a link or a
    // directory at the archive's path.
    for (const fs::path& path : {request_.archive, request_.signature}) fs::remove_all(path);
    for (const std::string& name : listing(user_.path())) fs::remove_all(user_.path() / name);
  }
}

TEST(PrivilegedInstallCommand, CarriesTheRequestAndNothingElse) {
  // The paths are plain text here; nothing needs to exist on disk.
  const PrivilegedRequest request{"/opt/kivo-messenger", "/tmp/h/release.tar.gz",
                                  "/tmp/h/release.tar.gz.minisig", "0.2.0"};
  const auto command =
      privileged_install_command("/opt/kivo-messenger/kivo-messenger-swap", request);
  EXPECT_EQ(command, (std::vector<std::string>{"/opt/kivo-messenger/kivo-messenger-swap",
                                               "/opt/kivo-messenger", "/tmp/h/release.tar.gz",
                                               "/tmp/h/release.tar.gz.minisig", "0.2.0"}));
  // The parser takes the whole command with the program's name in front, five elements in all. The
  // unpacked tree form below has only four.
  const PrivilegedRequest parsed = parse_privileged_install_command(command);
  EXPECT_EQ(parsed.install_dir, request.install_dir);
  EXPECT_EQ(parsed.archive, request.archive);
  EXPECT_EQ(parsed.signature, request.signature);
  EXPECT_EQ(parsed.version, request.version);
  // The old form (an unpacked tree) and anything else is refused with the usage.
  EXPECT_THROW(parse_privileged_install_command({"swap", "/opt/app", "/tmp/staged", "0.2.0"}),
               UpdateError);
}

// The real helper program, as pkexec would run it: the copy lives in the installation, which it
// takes from /proc/self/exe. Run as root, as under pkexec.
TEST_F(PrivilegedInstallTest, TheHelperProgramInstallsOnlyASignedReleaseIntoItsOwnDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
  // Taken from prepared files and not from make_key_pair, because the signatures must match the
  // key already built into the test helper.
  const KeyPair helper_key{fs::path(KIVO_TEST_HELPER_KEY_DIR) / "helper.pub",
                           fs::path(KIVO_TEST_HELPER_KEY_DIR) / "helper.key",
                           base64(read_file(fs::path(KIVO_TEST_HELPER_KEY_DIR) / "helper.pub"))};
  const fs::path helper = app_ / kPrivilegedHelperName;
  // The helper must sit inside app_, since it derives its installation directory from its own
  // path. Overwriting lets the second program replace the first.
  const auto put_helper = [&](const char* program) {
    fs::copy_file(program, helper, fs::copy_options::overwrite_existing);
    fs::permissions(helper, fs::perms(0755));
  };
  const auto run_helper = [&](const PrivilegedRequest& request) {
    return run_command(privileged_install_command(helper, request));
  };

  // The build's helper checks with the build's key; a build without one installs nothing.
  if (!KIVO_BUILD_HAS_UPDATE_KEY) {
    put_helper(KIVO_SWAP_HELPER);
    // Taken once the helper is in place, because the helper is itself part of the tree being
    // compared.
    const std::string installed = tree_digest(app_);
    EXPECT_NE(run_helper(request_), 0);
    EXPECT_EQ(tree_digest(app_), installed);
  }

  put_helper(KIVO_TEST_KEY_HELPER);
  sign(helper_key, "0.2.0");
  // The state that all the refused runs below must preserve; it is compared once, after the last
  // of them.
  const std::string installed = tree_digest(app_);
  // Another installation directory than its own.
  const fs::path other_app = user_.path() / "other/app";
  make_application_dir(other_app, "0.1.0");
  const std::string other_before = tree_digest(other_app);
  // Differs from the good request in the directory alone; the signature is by the key this helper
  // accepts.
  PrivilegedRequest elsewhere = request_;
  elsewhere.install_dir = other_app;
  EXPECT_NE(run_helper(elsewhere), 0);
  EXPECT_EQ(tree_digest(other_app), other_before);
  // Signed with another key than the one built in (the tests' own "ours").
  sign(ours_, "0.2.0");
  EXPECT_NE(run_helper(request_), 0);
  // Changed after signing.
  sign(helper_key, "0.2.0");
  // Kept so that the archive can be put back: the runs after this one must fail for their own
  // reasons and not over changed bytes.
  const std::string good = read_file(request_.archive);
  std::string changed = good;
  changed[changed.size() / 3] ^= 0x20;
  write_file(request_.archive, changed);
  EXPECT_NE(run_helper(request_), 0);
  write_file(request_.archive, good);
  // No archive, or one handed over as another version than it is signed as.
  PrivilegedRequest absent = request_;
  absent.archive = user_.path() / "absent.tar.gz";
  EXPECT_NE(run_helper(absent), 0);
  PrivilegedRequest other_version = request_;
  // The archive and its signed comment still say 0.2.0.
  other_version.version = "0.3.0";
  EXPECT_NE(run_helper(other_version), 0);
  // The old arguments: an unpacked tree.
  EXPECT_NE(run_command({helper.string(), app_.string(), user_.path().string(), "0.2.0"}), 0);
  EXPECT_EQ(tree_digest(app_), installed);
  EXPECT_EQ(listing(tmp_.path()), std::vector<std::string>{"app"});

  // A killed earlier run's leftover is swept on the way.
  fs::create_directories(tmp_.path() / ".app.new-Ab12Cd/resources");
  // The same request that was refused above now succeeds with the right key and the restored
  // archive, which shows that those refusals came from what had been altered.
  EXPECT_EQ(run_helper(request_), 0);
  EXPECT_EQ(directory_version(app_), "0.2.0");
  EXPECT_EQ(risky_entries(app_), std::vector<std::string>{});
  EXPECT_EQ(fs::status(app_ / "setuid-shell").permissions(), fs::perms(0755));
  // The planted .app.new-Ab12Cd directory must be gone too, along with anything this run made
  // beside the application.
  EXPECT_EQ(listing(tmp_.path()), std::vector<std::string>{"app"});
}

}  // namespace
}  // namespace kivo::updater
