#include "shell/updater/install.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "fixtures.h"
#include "shell/updater/error.h"
#include "shell/updater/privileged.h"
#include "shell/updater/unpack.h"

namespace kivo::updater {
namespace {

using namespace testing;

// The two ways a swap goes: one exchange, or (where the file system cannot exchange) two renames.
struct Mode {
  const char* name;
  bool exchange;
  std::vector<std::string> steps;
};
const Mode kModes[] = {
    {"exchange", true, {"staging", "unpacked", "swapped"}},
    {"two renames", false, {"staging", "unpacked", "backed-up", "swapped"}},
};

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_application_dir(app_, "0.1.0");
    before_ = tree_digest(app_);
    expected_ = digest_of("0.2.0");
  }

  std::string digest_of(const std::string& version) {
    const fs::path dir = tmp_.path() / "reference";
    make_application_dir(dir, version);
    std::string digest = tree_digest(dir);
    fs::remove_all(dir);
    return digest;
  }

  // Installing the 0.2.0 archive while 0.1.0 runs.
  static InstallSettings settings(const std::string& version = "0.2.0", StepHook hook = {},
                                  bool exchange = true) {
    InstallSettings s;
    s.version = version;
    s.running_version = "0.1.0";
    s.step_hook = std::move(hook);
    s.privileged_helper = KIVO_SWAP_HELPER;
    s.exchange = exchange;
    return s;
  }

  TempDir tmp_;
  fs::path app_ = tmp_.path() / "app";
  std::string before_;
  std::string expected_;
  std::string archive_ = make_tar_gz(application_entries("0.2.0"));
};

TEST_F(InstallTest, ReplacesTheDirectoryAndLeavesNothingBehind) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    fs::remove_all(app_);
    make_application_dir(app_, "0.1.0");
    std::vector<std::string> steps;
    install_archive(
        archive_, app_,
        settings(
            "0.2.0", [&](std::string_view step) { steps.emplace_back(step); }, mode.exchange));
    EXPECT_EQ(tree_digest(app_), expected_);
    EXPECT_NE(expected_, before_);
    EXPECT_EQ(steps, mode.steps);
    EXPECT_EQ(listing(tmp_.path()), std::vector<std::string>{"app"});
  }
}

TEST_F(InstallTest, AFailureAtAnyStepRestoresTheOldDirectory) {
  for (const Mode& mode : kModes) {
    for (const std::string& failing : mode.steps) {
      SCOPED_TRACE(std::string(mode.name) + " at " + failing);
      const auto hook = [&](std::string_view step) {
        if (step == failing) throw UpdateError("injected failure");
      };
      try {
        install_archive(archive_, app_, settings("0.2.0", hook, mode.exchange));
        ADD_FAILURE() << "installed";
      } catch (const UpdateError& e) {
        EXPECT_STREQ(e.what(), "injected failure");
      }
      EXPECT_EQ(tree_digest(app_), before_);
      EXPECT_EQ(listing(tmp_.path()), std::vector<std::string>{"app"});
    }
  }
}

TEST_F(InstallTest, ABadArchiveChangesNothing) {
  EXPECT_THROW(
      install_archive(make_tar_gz({{TarEntry::Kind::file, "../x", "x"}}), app_, settings()),
      UpdateError);
  EXPECT_THROW(install_archive(archive_.substr(0, archive_.size() - 30), app_, settings()),
               UpdateError);
  EXPECT_EQ(tree_digest(app_), before_);
  EXPECT_EQ(listing(tmp_.path()), std::vector<std::string>{"app"});
}

// The archive must be the version the signature vouches for, and newer than both what runs and
// what is installed (which may already be newer than what runs, after an update before a restart).
TEST_F(InstallTest, RefusesWhatIsNotTheSignedVersionOrNotNewer) {
  auto unversioned = application_entries("0.2.0");
  for (TarEntry& e : unversioned) {
    if (e.path.ends_with(kApplicationDirMarker)) e.content = "installed\n";
  }
  struct Case {
    const char* name;
    std::string archive;
    std::string signed_version;
    std::string installed_version;
    const char* error_part;
  };
  const Case cases[] = {
      {"the running version again", make_tar_gz(application_entries("0.1.0")), "0.1.0", "0.1.0",
       "not newer than the running version 0.1.0"},
      {"an older version", make_tar_gz(application_entries("0.0.1")), "0.0.1", "0.1.0",
       "not newer than the running version 0.1.0"},
      {"an older archive signed as newer", make_tar_gz(application_entries("0.0.1")), "9.9.9",
       "0.1.0", "holds version 0.0.1, not the signed version 9.9.9"},
      {"an archive naming no version", make_tar_gz(unversioned), "0.2.0", "0.1.0",
       "does not name its version"},
      {"the version already installed", archive_, "0.2.0", "0.2.0",
       "not newer than the installed version 0.2.0"},
      {"older than the installed version", archive_, "0.2.0", "0.3.0",
       "not newer than the installed version 0.3.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(app_);
    make_application_dir(app_, c.installed_version);
    const std::string installed = tree_digest(app_);
    try {
      install_archive(c.archive, app_, settings(c.signed_version));
      ADD_FAILURE() << "installed";
    } catch (const UpdateError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error_part), std::string::npos) << e.what();
    }
    EXPECT_EQ(tree_digest(app_), installed);
    EXPECT_EQ(listing(tmp_.path()), std::vector<std::string>{"app"});
  }
}

TEST_F(InstallTest, ReplacesOnlyInstalledApplicationDirectories) {
  const fs::path build_tree = tmp_.path() / "build";
  fs::create_directories(build_tree / "CMakeFiles");
  write_file(build_tree / "kivo-messenger", "binary");
  const std::string build_tree_before = tree_digest(build_tree);
  try {
    install_archive(archive_, build_tree, settings());
    ADD_FAILURE() << "installed";
  } catch (const UpdateError& e) {
    EXPECT_NE(std::string(e.what()).find("not an installed copy"), std::string::npos) << e.what();
  }
  EXPECT_EQ(tree_digest(build_tree), build_tree_before);
  EXPECT_THROW(install_archive(archive_, tmp_.path() / "absent", settings()), UpdateError);

  // Nor is a directory installed that could not be updated again afterwards.
  auto entries = application_entries("0.2.0");
  std::erase_if(entries, [](const TarEntry& e) { return e.path.ends_with(kApplicationDirMarker); });
  try {
    install_archive(make_tar_gz(entries), app_, settings());
    ADD_FAILURE() << "installed";
  } catch (const UpdateError& e) {
    EXPECT_NE(std::string(e.what()).find("not an application directory"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(tree_digest(app_), before_);
  EXPECT_EQ(listing(tmp_.path()), (std::vector<std::string>{"app", "build"}));
}

// The package manager owns a directory the package installed: the updater says so and touches
// nothing, before it would unpack anything or ask for a password.
TEST_F(InstallTest, NeverReplacesADirectoryThePackageInstalled) {
  write_file(app_ / kApplicationDirMarker, marker_text("0.1.0") + "install package\n");
  const std::string package_before = tree_digest(app_);
  try {
    install_archive(archive_, app_, settings());
    ADD_FAILURE() << "installed";
  } catch (const UpdateError& e) {
    EXPECT_STREQ(e.what(), "updates for this copy come with the package manager");
  }
  EXPECT_EQ(tree_digest(app_), package_before);
  EXPECT_EQ(listing(tmp_.path()), std::vector<std::string>{"app"});
}

// Runs `install` in a child process that reports each step and waits there until told to go on;
// the parent kills it with SIGKILL when it reports `kill_at`. True when the child died that way.
bool kill_installer_at(const std::string& kill_at, const std::function<void(StepHook)>& install) {
  int steps[2];
  int go_on[2];
  if (::pipe(steps) != 0 || ::pipe(go_on) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    ::close(steps[0]);
    ::close(go_on[1]);
    const auto report = [&](std::string_view step) {
      const std::string line = std::string(step) + "\n";
      char ack = 0;
      if (::write(steps[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
          ::read(go_on[0], &ack, 1) != 1) {
        ::_exit(3);
      }
    };
    try {
      install(report);
      ::_exit(0);
    } catch (...) {
      ::_exit(4);
    }
  }
  ::close(steps[1]);
  ::close(go_on[0]);
  std::string line;
  char c = 0;
  while (::read(steps[0], &c, 1) == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line == kill_at) {
      ::kill(child, SIGKILL);
      break;
    }
    line.clear();
    if (::write(go_on[1], "k", 1) != 1) break;
  }
  ::close(steps[0]);
  ::close(go_on[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A crash at any step leaves, once repaired, a whole application directory (the old version until
// the swap, the new one after it), nothing beside it, and a directory the next update replaces.
// Repair happens at start-up; an installation that runs first repairs too.
TEST_F(InstallTest, KillingTheInstallerAtAnyStepLeavesAWholeVersionThatUpdatesAgain) {
  // What the privileged helper is handed: the signed archive, as the user's process left it.
  TempDir user;
  const KeyPair key = make_key_pair(user.path() / "keys", "ours");
  const PrivilegedRequest request{app_, user.path() / "release.tar.gz",
                                  user.path() / "release.tar.gz.minisig", "0.2.0"};
  write_file(request.archive, archive_);
  write_file(request.signature, sign_file(request.archive, key, false, release_comment("0.2.0")));

  struct Installer {
    std::string name;
    std::vector<std::string> steps;
    std::function<void(const fs::path& app, StepHook hook)> install;
  };
  std::vector<Installer> installers;
  for (const Mode& mode : kModes) {
    const std::string archive = archive_;
    installers.push_back({mode.name, mode.steps,
                          [archive, exchange = mode.exchange](const fs::path& app, StepHook hook) {
                            install_archive(archive, app, settings("0.2.0", hook, exchange));
                          }});
    // What the privileged helper does as root, here as whoever runs the test.
    installers.push_back(
        {std::string("privileged, ") + mode.name, mode.steps,
         [request, key, exchange = mode.exchange](const fs::path& app, StepHook hook) {
           install_signed_archive(request, {app, key.public_base64, "linux-x86_64"},
                                  std::move(hook), exchange);
         }});
  }

  const std::string next = digest_of("0.3.0");
  for (const Installer& installer : installers) {
    for (const std::string& step : installer.steps) {
      for (const bool recover_first : {true, false}) {
        SCOPED_TRACE(installer.name + " killed at " + step +
                     (recover_first ? ", then started" : ", then updated"));
        fs::remove_all(app_);
        make_application_dir(app_, "0.1.0");
        ASSERT_TRUE(kill_installer_at(
            step, [&](StepHook hook) { installer.install(app_, std::move(hook)); }));
        // One exchange never leaves the installation missing, not even before repair; between two
        // renames it is.
        if (installer.name.ends_with("two renames") && step == "backed-up") {
          EXPECT_FALSE(fs::exists(app_));
        } else {
          EXPECT_EQ(tree_digest(app_), step == "swapped" ? expected_ : before_);
        }
        if (recover_first) {
          recover_installation(app_);
          EXPECT_EQ(tree_digest(app_), step == "swapped" ? expected_ : before_);
          EXPECT_EQ(listing(tmp_.path()), std::vector<std::string>{"app"});
        }
        EXPECT_NO_THROW(
            install_archive(make_tar_gz(application_entries("0.3.0")), app_, settings("0.3.0")));
        EXPECT_EQ(tree_digest(app_), next);
        EXPECT_EQ(listing(tmp_.path()), std::vector<std::string>{"app"});
      }
    }
  }
}

// What a command prints on its standard output; throws unless it exits with 0.
std::string output_of(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen");
  std::string out;
  char buffer[256];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
    out.append(buffer, got);
  if (::pclose(pipe) != 0) throw std::runtime_error(command + " failed");
  return out;
}

// The user's way in is the command outside the application directory (the desktop entry runs it
// too). Whatever step an installation was killed at, with or without a one-step exchange, it
// starts exactly one whole version and leaves nothing beside it; where the user may not write
// beside the installation, it still starts the whole version a killed installation set aside.
TEST_F(InstallTest, TheCommandStartsExactlyOneWholeVersionAfterAKilledInstallation) {
  const fs::path app = KIVO_TEST_LAUNCH_DIR;
  const fs::path parent = app.parent_path();
  for (const Mode& mode : kModes) {
    for (const std::string& step : mode.steps) {
      SCOPED_TRACE(std::string(mode.name) + " killed at " + step);
      fs::remove_all(parent);
      fs::create_directories(parent);
      make_application_dir(app, "0.1.0");
      ASSERT_TRUE(kill_installer_at(step, [&](StepHook hook) {
        install_archive(archive_, app, settings("0.2.0", std::move(hook), mode.exchange));
      }));
      const std::string version = step == "swapped" ? "0.2.0" : "0.1.0";
      if (::geteuid() == 0) {
        // The first start by someone who may not write beside the installation.
        fs::permissions(parent, fs::perms(0755));
        EXPECT_EQ(output_of("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                            shell_quoted(KIVO_TEST_LAUNCHER)),
                  version + "\n");
      }
      EXPECT_EQ(output_of(shell_quoted(KIVO_TEST_LAUNCHER)), version + "\n");
      EXPECT_EQ(listing(parent), std::vector<std::string>{app.filename().string()});
      EXPECT_EQ(tree_digest(app), version == "0.2.0" ? expected_ : before_);
    }
  }
  fs::remove_all(parent);
}

TEST_F(InstallTest, RecoveryPutsTheRightDirectoryBackAndSweepsOnlyItsOwnLeftovers) {
  const fs::path dir = tmp_.path();
  const auto app_of = [&](const std::string& name, const std::string& version) {
    make_application_dir(dir / name, version);
  };
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string expected_version;  // of the app directory afterwards; empty: absent
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"cut between the two renames: the backup goes back",
       [&] {
         app_of(".app.old-Ab12Cd", "0.1.0");
         app_of(".app.new-Zz99yy", "0.2.0");
       },
       "0.1.0",
       {"app"}},
      {"several backups: the newest goes back",
       [&] {
         app_of(".app.old-aaaaaa", "0.1.0");
         app_of(".app.old-bbbbbb", "0.1.5");
       },
       "0.1.5",
       {"app"}},
      {"only a staged copy: better than nothing",
       [&] {
         app_of(".app.new-Ab12Cd", "0.2.0");
         fs::create_directories(dir / ".app.old-XyZ123");
       },
       "0.2.0",
       {"app"}},
      {"installed, with a half-unpacked copy and an old tree",
       [&] {
         app_of("app", "0.2.0");
         fs::create_directories(dir / ".app.new-Ab12Cd/resources");
         app_of(".app.new-Ef34Gh", "0.1.0");
       },
       "0.2.0",
       {"app"}},
      {"other names are not ours",
       [&] {
         app_of("app", "0.1.0");
         for (const char* name :
              {".app.new-toolong1", "app.old-Ab12Cd", ".other.new-Ab12Cd", ".app.tmp-Ab12Cd"}) {
           fs::create_directories(dir / name);
         }
       },
       "0.1.0",
       {".app.new-toolong1", ".app.tmp-Ab12Cd", ".other.new-Ab12Cd", "app", "app.old-Ab12Cd"}},
      {"a directory without the marker is not an installation",
       [&] {
         fs::create_directories(dir / "app");
         fs::create_directories(dir / ".app.new-Ab12Cd");
       },
       "",
       {".app.new-Ab12Cd", "app"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : listing(dir)) fs::remove_all(dir / name);
    c.make();
    recover_installation(dir / "app");
    EXPECT_EQ(listing(dir), c.left);
    if (!c.expected_version.empty()) {
      EXPECT_EQ(tree_digest(dir / "app"), digest_of(c.expected_version));
    }
  }

  // While an installation holds the lock, its directories are not touched.
  for (const std::string& name : listing(dir)) fs::remove_all(dir / name);
  app_of(".app.old-Ab12Cd", "0.1.0");
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  recover_installation(dir / "app");
  EXPECT_EQ(listing(dir), std::vector<std::string>{".app.old-Ab12Cd"});
  ::close(fd);
  recover_installation(dir / "app");
  EXPECT_EQ(listing(dir), std::vector<std::string>{"app"});
}

TEST(InstallationOf, FindsTheInstallationACopyBelongsTo) {
  EXPECT_EQ(installation_of("/opt/.kivo-messenger.old-Ab12Cd"), "/opt/kivo-messenger");
  EXPECT_EQ(installation_of("/opt/.kivo-messenger.new-Ab12Cd"), "/opt/kivo-messenger");
  EXPECT_EQ(installation_of("/opt/kivo-messenger"), "/opt/kivo-messenger");
  EXPECT_EQ(installation_of("/opt/.kivo-messenger.old-Ab12"), "/opt/.kivo-messenger.old-Ab12");
  EXPECT_EQ(installation_of("/opt/.x.old-Ab12C!"), "/opt/.x.old-Ab12C!");
}

// Needs a user who cannot write to the installation's parent: root drops to "nobody" in a child.
// With pkexec, the helper is handed the signed archive and its signature, not an unpacked tree.
TEST_F(InstallTest, WithoutWriteAccessGoesThroughPkexecOrFailsCleanly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  fs::permissions(tmp_.path(), fs::perms(0755));
  const fs::path programs = tmp_.path() / "programs";
  const fs::path scratch = tmp_.path() / "scratch";
  fs::create_directories(programs);
  fs::create_directories(scratch);
  fs::permissions(scratch, fs::perms::all);
  // What the stand-in for pkexec was handed, kept after the installer removes its hand-over files.
  const fs::path record = tmp_.path() / "record";
  fs::create_directories(record);
  fs::permissions(record, fs::perms::all);
  const std::string recording = "#!/bin/sh\nprintf '%s\\n' \"$@\" >" +
                                shell_quoted(record / "args") + "\n/bin/cp \"$3\" " +
                                shell_quoted(record / "archive") + " && /bin/cp \"$4\" " +
                                shell_quoted(record / "signature") + "\n";
  struct Case {
    const char* name;
    std::string pkexec;      // script standing in for pkexec, none when empty
    const char* error_part;  // none when the installation is to succeed
  };
  // 126 is pkexec's answer when the user dismisses or fails the authorisation prompt.
  const Case cases[] = {{"no pkexec", "", "pkexec is not available"},
                        {"authorisation refused", "#!/bin/sh\nexit 126\n", "refused or failed"},
                        {"authorised", recording, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(programs / "pkexec");
    if (!c.pkexec.empty()) {
      write_file(programs / "pkexec", c.pkexec);
      fs::permissions(programs / "pkexec", fs::perms(0755));
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int code = 2;
      if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
        ::setenv("PATH", programs.c_str(), 1);
        ::setenv("TMPDIR", scratch.c_str(), 1);
        InstallSettings with_signature = settings();
        with_signature.signature = "signature file text\n";
        try {
          install_archive(archive_, app_, with_signature);
          code = c.error_part == nullptr ? 0 : 3;
        } catch (const UpdateError& e) {
          code = c.error_part != nullptr &&
                         std::string(e.what()).find(c.error_part) != std::string::npos
                     ? 0
                     : 4;
        }
      }
      ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(tree_digest(app_), before_);
    EXPECT_EQ(listing(tmp_.path()),
              (std::vector<std::string>{"app", "programs", "record", "scratch"}));
    EXPECT_TRUE(listing(scratch).empty());
    if (c.error_part == nullptr) {
      const std::string args = read_file(record / "args");
      EXPECT_TRUE(args.starts_with(std::string(KIVO_SWAP_HELPER) + "\n" + app_.string() + "\n"))
          << args;
      EXPECT_TRUE(args.ends_with("\n0.2.0\n")) << args;
      EXPECT_EQ(read_file(record / "archive"), archive_);
      EXPECT_EQ(read_file(record / "signature"), "signature file text\n");
    }
  }
}

}  // namespace
}  // namespace kivo::updater
