#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "shell/config.h"
#include "shell/net/http_client.h"
#include "tests/support/process.h"

namespace kivo::net {
namespace {

// A development CA file that holds no certificate is a configuration fault: the process stops
// and says why.
TEST(BuildHttpClient, StopsTheProcessWhenItCannotBeBuilt) {
  if (!config::development_build()) GTEST_SKIP() << "only development builds read a local CA";
  const kivo::testing::TempDir dir;
  std::filesystem::create_directories(dir.path() + "/dev-ca");
  std::ofstream(dir.path() + "/dev-ca/ca.pem") << "not a certificate\n";
  EXPECT_DEATH(
      {
        setenv("KIVO_DATA_DIR", dir.path().c_str(), 1);
        build_http_client(false);
      },
      "the HTTP client failed to build");
}

}  // namespace
}  // namespace kivo::net
