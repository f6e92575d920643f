/*
 * Starts programs with their output in a log file, follows and kills process trees through /proc,
 * and fingerprints directory trees. The development service is started through the same spawn
 * helper, then polled until its ready file names the URLs that later control calls use. Process
 * queries work on snapshots, so a process may end between being listed and being looked at, and
 * such a process is skipped.
 */
#include "support.h"
#include <csignal>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <chrono>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <sodium.h>

#include "webdriver_client.h"

extern char** environ;

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;

// An inherited entry is dropped when env names the same variable, so the child sees one value.
// With PATH set to /x in env, "PATH=/usr/bin" is skipped and "PATH=/x" is appended.
std::vector<std::string> merged_environment(const Environment& env) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (env.count(entry.substr(0, entry.find('='))) == 0) environment.push_back(entry);
  }
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  return environment;
}

// Starts `argv` with its output appended to `log`; returns the child's pid.
int spawn(const std::vector<std::string>& argv, const fs::path& log, const Environment& env,
          const fs::path& cwd) {
  // The pointer arrays below point into these strings, so both vectors must stay unchanged and
  // alive until posix_spawnp returns.
  std::vector<std::string> environment = merged_environment(env);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // File actions run in the order added. Opening the log before the directory change lets a
  // relative log path resolve against the caller's directory, and descriptor 2 can only copy 1
  // once 1 is the log.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  int pid = -1;
  const int failed = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

// Each byte gives two digits, so 10 becomes "0a". The int cast in the loop makes the stream print
// a number and not a character.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::ostringstream hex;
  for (unsigned char byte : digest)
    hex << std::hex << std::setw(2) << std::setfill('0') << int(byte);
  return hex.str();
}

// Pid and parent pid of every process, and the state letter (R, S, Z, ...) of each.
struct ProcessEntry {
  int pid;
  int parent;
  char state;
};

std::vector<ProcessEntry> all_processes() {
  std::vector<ProcessEntry> processes;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Entries of /proc with anything but digits in their name are not processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // pid (comm) state ppid ...; the command name may itself hold spaces and parentheses.
    const auto close = stat.rfind(')');
    // A process that ended since the listing yields empty text and is skipped here.
    if (close == std::string::npos) continue;
    // For "7 (a) b) S 1 ..." the last parenthesis is the one after b, which leaves " S 1 ...":
    // state S, parent 1.
    std::istringstream rest(stat.substr(close + 1));
    ProcessEntry process{std::stoi(name), 0, '?'};
    rest >> process.state >> process.parent;
    processes.push_back(process);
  }
  return processes;
}

}  // namespace

// Starts from processes whose executable lies under dir, then adds their descendants wherever
// those executables are.
std::set<int> processes_started_from(const fs::path& dir) {
  // The slash keeps /tmp/app from matching a program in /tmp/app2.
  const std::string prefix = dir.string() + "/";
  const std::vector<ProcessEntry> processes = all_processes();
  std::set<int> found;
  for (const ProcessEntry& process : processes) {
    std::error_code gone;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(process.pid) + "/exe", gone);
    if (!gone && exe.string().rfind(prefix, 0) == 0) found.insert(process.pid);
  }
  // A child may be listed before its parent, so passes repeat until one adds nothing. With 5 found
  // and the list holding 7 (parent 9) before 9 (parent 5), the first pass adds 9, the second adds
  // 7 and the third ends the loop.
  for (bool grew = true; grew;) {
    grew = false;
    for (const ProcessEntry& process : processes) {
      if (found.count(process.parent) != 0 && found.insert(process.pid).second) grew = true;
    }
  }
  return found;
}

// Keeps just the pids whose own executable lies under dir, which leaves out helpers that
// processes_started_from added as descendants. The links are read anew, so pids that have ended
// drop out.
std::set<int> applications_among(const std::set<int>& pids, const fs::path& dir) {
  const std::string prefix = dir.string() + "/";
  std::set<int> found;
  for (const int pid : pids) {
    std::error_code gone;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", gone);
    if (!gone && exe.string().rfind(prefix, 0) == 0) found.insert(pid);
  }
  return found;
}

// Only sends the signal; use wait_until_ended to learn when the processes are gone.
void kill_processes(const std::set<int>& pids) {
  for (const int pid : pids) ::kill(pid, SIGKILL);
}

bool wait_until_ended(const std::set<int>& pids, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    bool running = false;
    for (const ProcessEntry& process : all_processes()) {
      // A zombie counts as ended: it runs no more code, and its entry stays until its parent reaps
      // it, which may not be this process.
      if (pids.count(process.pid) != 0 && process.state != 'Z') running = true;
    }
    if (!running) return true;
    // Checked after the scan, so the processes are looked at once even with a limit of zero.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void run_program(const std::vector<std::string>& argv, const fs::path& log, const Environment& env,
                 const fs::path& cwd) {
  const int pid = spawn(argv, log, env, cwd);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) throw std::runtime_error("lost " + argv[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // The number is the raw wait status and not the exit code: on Linux, exit code 1 shows as 256.
    // The log is opened for appending, so the text may include output of earlier programs.
    throw std::runtime_error(argv[0] + " failed (status " + std::to_string(status) + "):\n" +
                             read_file(log));
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string base64(const std::string& bytes) {
  // The length includes a terminating NUL: 3 bytes need 5 characters here, and the result is cut
  // to 4 below.
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::map<std::string, std::string> tree_checksums(const fs::path& dir) {
  // Calling this again is harmless; it returns 1 when already initialised and a negative number
  // only on failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not initialise");
  std::map<std::string, std::string> sums;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    // Does not follow links, so a link is described by its target path and not by the contents
    // behind it.
    const fs::file_status status = entry.symlink_status();
    std::ostringstream line;
    // Permissions come first in octal, so a mode change alone alters the line: a plain file reads
    // "644 file " and its hash.
    line << std::oct << static_cast<unsigned>(status.permissions()) << ' ';
    if (fs::is_symlink(status)) {
      line << "link " << fs::read_symlink(entry.path()).string();
    } else if (fs::is_directory(status)) {
      line << "dir";
    } else if (fs::is_regular_file(status)) {
      line << "file " << sha256_hex(read_file(entry.path()));
    } else {
      line << "other";
    }
    sums[fs::relative(entry.path(), dir).string()] = line.str();
  }
  return sums;
}

DevService::DevService(const fs::path& data_dir, const fs::path& root) {
  const fs::path ready = root / "service-ready.json";
  pid_ = spawn(
      {"node", "--import", "tsx", "src/main.ts", "--port", "0", "--control-port", "0", "--data-dir",
       (root / "service").string(), "--media-dir", (data_dir / "seed-media").string(),
       // The large seed file only has to exist; a small one is made faster.
       "--large-file-mb", "4", "--reset", "--ready-file", ready.string()},
      root / "service.log", {{"KIVO_DATA_DIR", data_dir.string()}},
      fs::path(KIVO_SOURCE_DIR) / "devservice");
  // The first start with a fresh data folder generates the seed media with ffmpeg.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  // Each round looks for an early exit first, then for the ready file, then at the deadline, so a
  // crash is reported at once with the log.
  while (true) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped here, so its pid must not be signalled or waited for again.
      pid_ = -1;
      throw std::runtime_error("the development service ended:\n" +
                               read_file(root / "service.log"));
    }
    std::error_code absent;
    // On error file_size returns the largest value, which passes the comparison, so the error code
    // has to be checked as well.
    if (fs::file_size(ready, absent) > 0 && !absent) {
      // A half-written file parses to a discarded value, fails the object check and is read again
      // next round.
      const Json info = Json::parse(read_file(ready), nullptr, false);
      if (info.is_object() && info.contains("control_url")) {
        base_url_ = info.at("base_url").get<std::string>();
        control_url_ = info.at("control_url").get<std::string>();
        return;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // The destructor does not run for an object whose constructor throws, so the child has to be
      // stopped and reaped here.
      kill(pid_, SIGTERM);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      throw std::runtime_error("the development service did not get ready:\n" +
                               read_file(root / "service.log"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

DevService::~DevService() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

Json DevService::control(const std::string& method, const std::string& path,
                         const std::string& body, const std::string& content_type) {
  const std::string url = control_url_ + path;
  const LoopbackAnswer answer = loopback_call(method, url, body, content_type);
  if (answer.status < 200 || answer.status >= 300) {
    throw std::runtime_error(method + " " + url + " answered " + std::to_string(answer.status) +
                             ": " + answer.body);
  }
  // An empty or non-JSON body gives a discarded value instead of an exception, so callers that
  // need the answer must check it.
  return Json::parse(answer.body, nullptr, false);
}

}  // namespace kivo::testing
