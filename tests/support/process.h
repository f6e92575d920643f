#pragma once

#include <string>
#include <vector>

namespace kivo::testing {

// Runs a program (looked up in PATH) with the given arguments and waits for it; throws
// std::runtime_error when it cannot start or exits with a failure.
void run_program(const std::vector<std::string>& argv);

// A fresh private directory under the system's temp directory, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kivo::testing
