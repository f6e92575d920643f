/*
 * Sets up what the media proxy tests talk to and the client they talk with. start_upstream makes
 * certificates in a temporary directory, spawns the Node process, reads its two ports from the
 * first line it prints, then sets the environment variables for this process. The results sit in
 * file-level globals that upstream, upstream_log and stop_upstream use, so start_upstream has to
 * come first. proxy_request builds the text of a request, http_exchange sends it over a plain
 * socket, and file_bytes recomputes the content an answer should hold.
 */
#include "tests/media_proxy/upstream_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "shell/runtime.h"
#include "shell/shared_state.h"

extern char** environ;

namespace kivo::test {
namespace {

Upstream g_upstream;
std::string g_dir;
pid_t g_pid = -1;
// Write end of the pipe that is the child's standard input. It stays open while the upstream is in
// use, and stop_upstream closes it before waiting for the process; -1 means there is nothing to
// close.
int g_stdin = -1;

[[noreturn]] void fail(const std::string& why) {
  std::cerr << "upstream fixture: " << why << std::endl;
  std::abort();
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) fail("command failed: " + command);
}

// A throwaway CA and a certificate for 127.0.0.1 signed by it.
void make_certificates(const std::string& dir) {
  std::filesystem::create_directories(dir + "/dev-ca");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before openssl reads it below.
  std::ofstream(dir + "/server.ext") << "subjectAltName=IP:127.0.0.1\n"
                                        "basicConstraints=CA:FALSE\n"
                                        "keyUsage=digitalSignature,keyEncipherment\n"
                                        "extendedKeyUsage=serverAuth\n";
  const std::string quiet = " >/dev/null 2>&1";
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj '/CN=KIVO media proxy test CA' -addext 'basicConstraints=critical,CA:TRUE'"
      " -addext 'keyUsage=critical,keyCertSign,cRLSign' -keyout " +
      dir + "/ca.key -out " + dir + "/dev-ca/ca.pem" + quiet);
  run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=127.0.0.1'"
      " -keyout " +
      dir + "/server.key -out " + dir + "/server.csr" + quiet);
  // The extensions come from server.ext at signing time. The address has to be in subjectAltName,
  // because the request made above carries it only as the common name.
  run("openssl x509 -req -days 2 -in " + dir + "/server.csr -CA " + dir + "/dev-ca/ca.pem -CAkey " +
      dir + "/ca.key -CAcreateserial -extfile " + dir + "/server.ext -out " + dir + "/server.pem" +
      quiet);
}

}  // namespace

const Upstream& start_upstream() {
  // mkdtemp replaces the X characters in place, so this must be a writable array rather than a
  // pointer to a literal.
  char pattern[] = "/tmp/kivo-media-proxy.XXXXXX";
  if (mkdtemp(pattern) == nullptr) fail("mkdtemp");
  const std::string dir = pattern;
  g_dir = dir;
  make_certificates(dir);

  int to_child[2], from_child[2];
  // Close-on-exec, so that no later child keeps the upstream's standard input open.
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) fail("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the new descriptor, so the child keeps these two pipe ends as 0
  // and 1 while the original four close at exec.
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  const std::string script = KIVO_MEDIA_UPSTREAM_SCRIPT;
  const std::string cert = dir + "/server.pem", key = dir + "/server.key";
  char* argv[] = {const_cast<char*>("node"), const_cast<char*>(script.c_str()),
                  const_cast<char*>(cert.c_str()), const_cast<char*>(key.c_str()), nullptr};
  if (posix_spawnp(&g_pid, "node", &actions, nullptr, argv, environ) != 0) fail("spawn node");
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  // The parent must drop its copy of the write end. Otherwise a child that dies before printing
  // its line would never cause end of file, and the read loop below would hang.
  close(from_child[1]);
  g_stdin = to_child[1];

  std::string line;
  char c;
  while (read(from_child[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(from_child[0]);
  nlohmann::json ports;
  try {
    ports = nlohmann::json::parse(line);
  } catch (const std::exception&) {
    fail("upstream did not start: " + line);
  }
  g_upstream.https_port = ports.at("https").get<std::uint16_t>();
  g_upstream.control_port = ports.at("control").get<std::uint16_t>();
  g_upstream.base_url = "https://127.0.0.1:" + std::to_string(g_upstream.https_port);
  g_upstream.ca_file = dir + "/dev-ca/ca.pem";

  setenv("KIVO_DATA_DIR", dir.c_str(), 1);
  setenv("KIVO_SERVICE_BASE_URL", g_upstream.base_url.c_str(), 1);
  // Every request of the tests stays on this machine, whatever proxy the environment names.
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    unsetenv(name);
  }
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  return g_upstream;
}

const Upstream& upstream() {
  return g_upstream;
}

// Input is closed before waitpid, since waiting first would leave the child's standard input open
// for the whole wait. The globals are reset afterwards, so a second call does nothing.
void stop_upstream() {
  if (g_stdin >= 0) close(g_stdin);
  if (g_pid > 0) {
    int status;
    waitpid(g_pid, &status, 0);
  }
  g_stdin = -1;
  g_pid = -1;
  // The throwaway CA's key goes with the run.
  if (!g_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(g_dir, ignored);
    g_dir.clear();
  }
}

nlohmann::json upstream_log(std::size_t since) {
  // Asks for "Connection: close" because http_exchange returns only when the connection ends.
  const Answer answer = http_exchange(
      g_upstream.control_port, "GET /log?since=" + std::to_string(since) +
                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  return nlohmann::json::parse(answer.body());
}

std::string file_bytes(std::size_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t k = 0; k < length; ++k) {
    const std::size_t i = offset + k;
    // The shifted terms keep the pattern from repeating every 256 bytes, so data from a wrong
    // offset shows up. Byte 255 is 255, byte 256 is (256 + 7) & 255 = 7, and byte 65536 is 13.
    bytes[k] = static_cast<char>((i + (i >> 8) * 7 + (i >> 16) * 13) & 255);
  }
  return bytes;
}

std::uint16_t start_proxy(net::MediaProxyOptions options) {
  asio::ip::tcp::acceptor acceptor(runtime(),
                                   asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  // Port 0 above lets the system pick a free port. It is read here because the acceptor is moved
  // away next; it already listens, so clients may connect as soon as this returns.
  const std::uint16_t port = acceptor.local_endpoint().port();
  asio::co_spawn(runtime(), net::serve_media_proxy(std::move(acceptor), std::move(options)),
                 asio::detached);
  return port;
}

std::string encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // Without the unsigned cast a byte above 127 could be negative and index kHex out of range. A
    // space becomes %20, and the two UTF-8 bytes of "é" become %C3%A9.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.!~*'()").find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string proxy_request(std::uint16_t port, std::string_view url, std::string_view extra,
                          std::string_view method) {
  std::string request(method);
  request += " /media?url=" + encode_component(url) + "&key=" + media_proxy_key() + " HTTP/1.1\r\n";
  request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  request += extra;
  request += "\r\n";
  return request;
}

std::string Answer::head() const {
  const std::size_t end = bytes.find("\r\n\r\n");
  // The 4 keeps the separator in the head. If there is none, the head is everything received and
  // body() is empty.
  return end == std::string::npos ? bytes : bytes.substr(0, end + 4);
}

std::string Answer::body() const {
  const std::size_t end = bytes.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : bytes.substr(end + 4);
}

Answer http_exchange(std::uint16_t port, std::string_view request) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  asio::write(socket, asio::buffer(request.data(), request.size()));
  Answer answer;
  std::array<char, 64 * 1024> buffer;
  while (true) {
    asio::error_code ec;
    const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
    // Appended before the error check, so bytes delivered by the last read are kept. End of file
    // is an orderly close; another error sets reset.
    answer.bytes.append(buffer.data(), n);
    if (ec) {
      answer.reset = ec != asio::error::eof;
      break;
    }
  }
  return answer;
}

}  // namespace kivo::test
