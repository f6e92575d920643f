/*
 * Passes the arguments to kivo::run and exits with its result.
 */
#include "shell/app.h"

int main(int argc, char** argv) {
  return kivo::run(argc, argv);
}
