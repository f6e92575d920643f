// kivo-messenger-swap INSTALL_DIR STAGED VERSION
//
// Run as root through pkexec when the directory that holds the installation is not writable by
// the user: copies the unpacked, checked release at STAGED beside INSTALL_DIR and exchanges the
// two, provided the copy carries VERSION and VERSION is newer than what is installed. It takes
// nothing but its arguments, so it stays small enough to read before authorising it.
#include <sys/stat.h>

#include <cstdio>
#include <exception>

#include "shell/updater/swap.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s INSTALL_DIR STAGED VERSION\n", argv[0]);
    return 2;
  }
  ::umask(022);
  try {
    kivo::updater::ReplacementRule rule;
    rule.version = argv[3];
    kivo::updater::install_staged_copy(argv[2], argv[1], rule);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
}
