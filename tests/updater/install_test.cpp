#include "shell/updater/install.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "shell/updater/error.h"
#include "shell/updater/unpack.h"

namespace kivo::updater {
namespace {

using namespace testing;

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_application_dir(app_, "0.1.0");
    before_ = tree_digest(app_);
    make_application_dir(tmp_.path() / "expected", "0.2.0");
    expected_ = tree_digest(tmp_.path() / "expected");
    fs::remove_all(tmp_.path() / "expected");
  }

  TempDir tmp_;
  fs::path app_ = tmp_.path() / "app";
  std::string before_;
  std::string expected_;
  std::string archive_ = make_tar_gz(application_entries("0.2.0"));
};

TEST_F(InstallTest, ReplacesTheDirectoryAndLeavesNothingBehind) {
  std::vector<std::string> steps;
  install_archive(archive_, app_, [&](std::string_view step) { steps.emplace_back(step); });
  EXPECT_EQ(tree_digest(app_), expected_);
  EXPECT_NE(expected_, before_);
  EXPECT_EQ(steps, (std::vector<std::string>{"unpacked", "backed-up"}));
  EXPECT_EQ(listing(tmp_.path()), std::vector<std::string>{"app"});
}

TEST_F(InstallTest, AFailureAtAnyStepRestoresTheOldDirectory) {
  for (const char* failing : {"unpacked", "backed-up"}) {
    SCOPED_TRACE(failing);
    const auto hook = [&](std::string_view step) {
      if (step == failing) throw UpdateError("injected failure");
    };
    try {
      install_archive(archive_, app_, hook);
      ADD_FAILURE() << "installed";
    } catch (const UpdateError& e) {
      EXPECT_STREQ(e.what(), "injected failure");
    }
    EXPECT_EQ(tree_digest(app_), before_);
    EXPECT_EQ(listing(tmp_.path()), std::vector<std::string>{"app"});
  }
}

TEST_F(InstallTest, ABadArchiveChangesNothing) {
  EXPECT_THROW(install_archive(make_tar_gz({{TarEntry::Kind::file, "../x", "x"}}), app_),
               UpdateError);
  EXPECT_THROW(install_archive(archive_.substr(0, archive_.size() - 30), app_), UpdateError);
  EXPECT_EQ(tree_digest(app_), before_);
  EXPECT_EQ(listing(tmp_.path()), std::vector<std::string>{"app"});
}

TEST_F(InstallTest, ReplacesOnlyInstalledApplicationDirectories) {
  const fs::path build_tree = tmp_.path() / "build";
  fs::create_directories(build_tree / "CMakeFiles");
  write_file(build_tree / "kivo-messenger", "binary");
  const std::string build_tree_before = tree_digest(build_tree);
  try {
    install_archive(archive_, build_tree);
    ADD_FAILURE() << "installed";
  } catch (const UpdateError& e) {
    EXPECT_NE(std::string(e.what()).find("not an installed copy"), std::string::npos) << e.what();
  }
  EXPECT_EQ(tree_digest(build_tree), build_tree_before);
  EXPECT_THROW(install_archive(archive_, tmp_.path() / "absent"), UpdateError);

  // Nor is a directory installed that could not be updated again afterwards.
  auto entries = application_entries("0.2.0");
  std::erase_if(entries, [](const TarEntry& e) { return e.path.ends_with(kApplicationDirMarker); });
  try {
    install_archive(make_tar_gz(entries), app_);
    ADD_FAILURE() << "installed";
  } catch (const UpdateError& e) {
    EXPECT_NE(std::string(e.what()).find("not an application directory"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(tree_digest(app_), before_);
  EXPECT_EQ(listing(tmp_.path()), (std::vector<std::string>{"app", "build"}));
}

int run_command(const std::vector<std::string>& command) {
  std::string line;
  for (const std::string& arg : command) line += shell_quoted(arg) + " ";
  return std::system((line + "2>/dev/null").c_str());
}

// What pkexec would run as root, run here as root directly.
TEST_F(InstallTest, ThePrivilegedSwapReplacesTheDirectoryOrChangesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "the swap runs as root";
  const fs::path staged = tmp_.path() / "staged";
  fs::create_directory(staged);
  fs::permissions(staged, fs::perms(0755));
  unpack_archive(archive_, staged);

  EXPECT_NE(run_command(privileged_swap_command(app_, tmp_.path() / "absent")), 0);
  EXPECT_EQ(tree_digest(app_), before_);
  EXPECT_EQ(listing(tmp_.path()), (std::vector<std::string>{"app", "staged"}));

  EXPECT_EQ(run_command(privileged_swap_command(app_, staged)), 0);
  EXPECT_EQ(tree_digest(app_), expected_);
  EXPECT_EQ(listing(tmp_.path()), (std::vector<std::string>{"app", "staged"}));
}

// Needs a user who cannot write to the installation's parent: root drops to "nobody" in a child.
TEST_F(InstallTest, WithoutWriteAccessFailsCleanlyWhenPkexecIsMissingOrRefuses) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  fs::permissions(tmp_.path(), fs::perms(0755));
  const fs::path programs = tmp_.path() / "programs";
  const fs::path scratch = tmp_.path() / "scratch";
  fs::create_directories(programs);
  fs::create_directories(scratch);
  fs::permissions(scratch, fs::perms::all);
  struct Case {
    const char* name;
    const char* pkexec;  // script standing in for pkexec, none when empty
    const char* error_part;
  };
  // 126 is pkexec's answer when the user dismisses or fails the authorisation prompt.
  const Case cases[] = {{"no pkexec", "", "pkexec is not available"},
                        {"authorisation refused", "#!/bin/sh\nexit 126\n", "refused or failed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(programs / "pkexec");
    if (*c.pkexec != '\0') {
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
        try {
          install_archive(archive_, app_);
          code = 3;
        } catch (const UpdateError& e) {
          code = std::string(e.what()).find(c.error_part) != std::string::npos ? 0 : 4;
        }
      }
      ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(tree_digest(app_), before_);
    EXPECT_EQ(listing(tmp_.path()), (std::vector<std::string>{"app", "programs", "scratch"}));
    EXPECT_TRUE(listing(scratch).empty());
  }
}

}  // namespace
}  // namespace kivo::updater
