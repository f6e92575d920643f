// kivo-messenger: the command on the PATH, which the desktop entry runs too. It lives outside the
// application directory so that it still works when an update was killed between the two renames
// that file systems without a one-step exchange need, which leave no application directory: it
// puts the installation back together where it may (recover_installation), then runs the
// application from the one whole version there is.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "shell/updater/swap.h"

int main(int, char** argv) {
  const std::filesystem::path install_dir = KIVO_LAUNCH_DIR;
  kivo::updater::recover_installation(install_dir);
  const std::filesystem::path program =
      kivo::updater::runnable_installation(install_dir) / "kivo-messenger";
  ::execv(program.c_str(), argv);
  std::fprintf(stderr, "kivo-messenger: cannot start %s: %s\n", program.c_str(),
               std::strerror(errno));
  return 127;
}
