/*
 * Starts a Node server as a child process and talks to it over two pipes. The child's first output
 * line is a JSON object with its two ports, and the constructor blocks until that line arrives, so
 * URLs can be built as soon as it returns. The write end of the child's stdin stays open for the
 * object's life, and the destructor closes it.
 */
#include "tests/support/test_server.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace kivo::testing {

TestServer::TestServer(const TestPki& pki) {
  int to_child[2];
  int from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  const std::string script = KIVO_TEST_SUPPORT_DIR "/test_server.mjs";
  const std::string cert = pki.server_cert_file();
  const std::string key = pki.server_key_file();
  std::vector<char*> argv{const_cast<char*>("node"), const_cast<char*>(script.c_str()),
                          const_cast<char*>(cert.c_str()), const_cast<char*>(key.c_str()), nullptr};
  const int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copy of the child's write end, or the read below would never see end
  // of file if the child died silently.
  close(to_child[0]);
  close(from_child[1]);
  if (rc != 0) throw std::runtime_error("cannot start node");
  // The server exits when this end of its stdin closes, even if this process dies first.
  stdin_fd_ = to_child[1];
  std::string line;
  char c;
  while (read(from_child[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(from_child[0]);
  // Parsing without exceptions turns an empty or broken line into a discarded value, which the
  // object check then reports.
  const auto ports = nlohmann::json::parse(line, nullptr, false);
  if (!ports.is_object()) throw std::runtime_error("test server did not start: " + line);
  port_ = ports.at("port").get<std::uint16_t>();
  port2_ = ports.at("port2").get<std::uint16_t>();
}

TestServer::~TestServer() {
  // Closing stdin already asks the server to leave; the signal follows, and waitpid reaps it so no
  // zombie remains.
  close(stdin_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string TestServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::string TestServer::url2(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port2_) + path;
}

}  // namespace kivo::testing
