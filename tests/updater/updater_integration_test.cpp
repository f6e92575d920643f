// The updater against a real HTTPS server on loopback (certificate from a CA made for the run),
// real signed archives and real installation directories.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <optional>

#include "fixtures.h"
#include "shell/bridge/registry.h"
#include "shell/config.h"
#include "shell/updater/error.h"
#include "shell/updater/minisign.h"
#include "shell/updater/updater.h"

// POSIX leaves it to the program to declare this; posix_spawnp below passes it on so that the
// server inherits the test's environment.
extern char** environ;

namespace kivo::updater {
namespace {

using namespace testing;

// Everything the run shares: the CA, the key pairs, the served directory and the server.
struct World {
  fs::path root;
  fs::path www;
  // Holds one JSON object per line for each request; requests() parses it, and tests delete it to
  // start counting afresh.
  fs::path request_log;
  // The key that main configures as the updater's public key. The pair in theirs is made the same
  // way but is not configured, so its signatures must be rejected.
  KeyPair ours;
  KeyPair theirs;
  std::string origin;
  pid_t server = -1;
  // Write end of the server's standard input. It stays open for the whole run, because closing it
  // is how stop_server tells the server to finish.
  int server_stdin = -1;
};
// Points at a local variable of main, set before the tests run, so it must not be used from static
// initialisers or after main returns.
World* world = nullptr;

// Creates a self-signed CA, then a server key with a signing request, and signs that request with
// the CA. The commands are joined with &&, so a failing step stops the ones that depend on its
// files.
void make_certificates(const fs::path& dir) {
  fs::create_directories(dir);
  const std::string d = shell_quoted(dir);
  write_file(dir / "server.ext",
             "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
             "extendedKeyUsage=serverAuth\n");
  run("cd " + d +
      " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -keyout ca.key -out ca.pem -subj '/CN=KIVO updater test CA' -days 2 2>/dev/null"
      " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -keyout server.key -out server.csr -subj '/CN=127.0.0.1' 2>/dev/null"
      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
      " -out server.pem -days 2 -extfile server.ext 2>/dev/null");
}

// Starts the release server and returns once it has printed its port, so that callers can use
// w.origin at once. The certificates must already exist under w.root.
void start_server(World& w) {
  int in_pipe[2];
  int out_pipe[2];
  if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads its standard input from one pipe and writes its standard output to the other.
  // The parent's ends are closed in the child: if it kept the write end of its own input pipe, it
  // would never see end of file when the parent closes its copy.
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  const fs::path ca = w.root / "data/dev-ca";
  std::vector<std::string> args = {"node",
                                   KIVO_UPDATER_TEST_SOURCE_DIR "/release_server.mjs",
                                   w.www.string(),
                                   (ca / "server.pem").string(),
                                   (ca / "server.key").string(),
                                   w.request_log.string()};
  // These pointers refer into the strings of args, so args must neither change nor go out of scope
  // before the spawn. The null pointer ends the list, as exec-style calls require.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (::posix_spawnp(&w.server, "node", &actions, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start node");
  }
  // The parent gives up the child's ends as well. Were the write end of the output pipe still open
  // here, the read loop below would block for ever if the server died before printing, instead of
  // seeing end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  w.server_stdin = in_pipe[1];
  // The first line of output is the port number, read byte by byte up to the newline. Afterwards
  // the read end is closed, so the server has no reader for anything it prints later.
  std::string line;
  char c = 0;
  while (::read(out_pipe[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out_pipe[0]);
  // Nothing before the newline or end of file means that no port was announced, for example
  // because node exited early.
  if (line.empty()) throw std::runtime_error("the release server did not start");
  w.origin = "https://127.0.0.1:" + line;
}

// Closes the server's input and waits for the process to exit. No signal is sent, so this returns
// only if the server ends itself at end of input. A pid that was never set makes the call a no-op.
void stop_server(World& w) {
  if (w.server <= 0) return;
  ::close(w.server_stdin);
  int status = 0;
  ::waitpid(w.server, &status, 0);
}

// Undoes base64() through the command-line tool and temporary files. Tests use it to reach the
// signature's text, alter it and encode it again.
std::string decode(const std::string& base64_text) {
  TempDir dir;
  write_file(dir.path() / "in", base64_text);
  run("base64 -d " + shell_quoted(dir.path() / "in") + " > " + shell_quoted(dir.path() / "out"));
  return read_file(dir.path() / "out");
}

struct Published {
  std::string url;
  std::string signature;  // base64 of the signature file's text
};

// Gives each test its own installation of version 0.1.0 and a way to publish releases and call the
// updater's commands as the page would. The served directory, the manifest and the request log are
// shared through world, so each test has to publish what it needs.
class UpdaterIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    make_application_dir(app_, "0.1.0");
    // The reference for "untouched": tests that expect a refusal compare the installation with
    // this digest afterwards.
    before_ = tree_digest(app_);
    options_ = UpdaterOptions::from_config();
    // The configured default is the directory of the running executable, so without this line an
    // install would aim at the test program's own directory.
    options_.install_dir = app_;
    fs::remove(world->request_log);
  }

  // Serves `archive` under a new name and signs the bytes `signed_bytes` (the archive itself
  // unless told otherwise) with `comment` as the trusted comment, as scripts/release does for
  // `comment`'s release.
  Published publish(const std::string& archive, const KeyPair& key, const std::string& comment,
                    bool legacy = false,
                    const std::optional<std::string>& signed_bytes = std::nullopt) {
    // The counter is static, so names stay unique across tests that share the served directory,
    // and an archive from an earlier case is not overwritten.
    const std::string name = "kivo-" + std::to_string(++serial_) + ".tar.gz";
    // The signed file is separate from the served one, which lets a test sign one set of bytes and
    // serve another, as the truncated-archive case does.
    const fs::path signing = tmp_.path() / ("signed-" + name);
    write_file(signing, signed_bytes.value_or(archive));
    const std::string signature = sign_file(signing, key, legacy, comment);
    write_file(world->www / "releases" / name, archive);
    return {world->origin + "/releases/" + name, base64(signature)};
  }

  // There is a single manifest path, so each call replaces the previous offer. That is why the
  // case tables hold functions that publish when their turn comes, instead of publishing while the
  // table is built.
  static void publish_manifest(const std::string& text) {
    write_file(world->www / "releases/messenger-latest.json", text);
  }

  // The darwin entry carries an unusable address and signature. A check that read the wrong
  // platform's entry would therefore fail instead of passing by accident.
  static std::string manifest(const std::string& version, const Published& release) {
    Json m = {{"version", version},
              {"notes", "Faster start-up"},
              {"pub_date", "2026-12-01T10:00:00Z"},
              {"platforms",
               {{"darwin-x86_64", {{"url", "https://127.0.0.1:1/none"}, {"signature", "x"}}},
                {"linux-x86_64", {{"url", release.url}, {"signature", release.signature}}}}}};
    return m.dump();
  }

  // Replaces the current registry, and with it the options in use. Tests that change options must
  // call this before call(), which otherwise registers options_ on first use and keeps that
  // registry.
  void register_with(UpdaterOptions options) {
    registry_ = std::make_unique<bridge::Registry>();
    register_updater_commands(*registry_, std::move(options));
  }

  // Turns the callback interface into a blocking call. The callback may run on another thread; it
  // refers to the local promise, which stays alive because get() does not return before the answer
  // is set. A command that never answers would hang the test here.
  bridge::Outcome call(std::string_view name, const Json& args, bool main_window = true) {
    if (!registry_) register_with(options_);
    std::promise<bridge::Outcome> answer;
    registry_->dispatch(
        name, args, bridge::Caller{true, main_window},
        [&answer](bridge::Outcome outcome) { answer.set_value(std::move(outcome)); });
    return answer.get_future().get();
  }

  // Checks, and installs when an update is offered; the error of the step that failed, if any.
  std::optional<std::string> check_and_install() {
    const bridge::Outcome check = call("updater_check", Json::object());
    if (!check.ok) return check.error;
    if (check.value.is_null()) return std::nullopt;
    // The rid from the check's answer is what ties the install to that particular offer.
    const bridge::Outcome install =
        call("updater_download_and_install", {{"rid", check.value["rid"]}});
    if (!install.ok) return install.error;
    EXPECT_TRUE(install.value.is_null());
    return std::nullopt;
  }

  std::string digest_of_version(const std::string& version) {
    const fs::path dir = tmp_.path() / ("reference-" + version);
    make_application_dir(dir, version);
    return tree_digest(dir);
  }

  // Splits the log at newlines and parses each piece. Every record must end in a newline, because
  // the search for the next one starts right after it.
  std::vector<Json> requests() {
    std::vector<Json> out;
    const std::string log = read_file(world->request_log);
    std::size_t start = 0;
    while (start < log.size()) {
      const std::size_t end = log.find('\n', start);
      out.push_back(Json::parse(log.substr(start, end - start)));
      start = end + 1;
    }
    return out;
  }

  TempDir tmp_;
  // Holds nothing but the installation, while scratch files go to tmp_. A listing of exactly "app"
  // thus shows that no staging or backup directory was left beside it.
  TempDir case_;
  // Initialised from case_, so it has to be declared after it: members are constructed in
  // declaration order.
  fs::path app_ = case_.path() / "app";
  std::string before_;
  UpdaterOptions options_;
  // Declared after the temporary directories and so destroyed before them, which means the
  // commands are gone by the time the files are removed.
  std::unique_ptr<bridge::Registry> registry_;
  static inline int serial_ = 0;
};

// The expected values come from the environment that main sets before the tests run, apart from
// the built-in version, platform, directory and stall limit.
TEST_F(UpdaterIntegration, TakesItsSettingsFromTheConfiguration) {
  const UpdaterOptions options = UpdaterOptions::from_config();
  EXPECT_EQ(options.endpoint, world->origin + "/releases/messenger-latest.json");
  EXPECT_EQ(options.public_key, world->ours.public_base64);
  EXPECT_EQ(options.current_version, "0.1.0");
  EXPECT_EQ(options.platform, "linux-x86_64");
  EXPECT_EQ(options.install_dir, fs::canonical("/proc/self/exe").parent_path());
  EXPECT_EQ(options.stall_limit, std::chrono::seconds(60));
}

TEST_F(UpdaterIntegration, FindsAndInstallsANewerRelease) {
  const std::string archive = make_tar_gz(application_entries("0.2.0"));
  const Published release = publish(archive, world->ours, release_comment("0.2.0"));
  publish_manifest(manifest("0.2.0", release));

  const bridge::Outcome check =
      call("updater_check", {{"headers", {{"X-Kivo-Channel", "stable"}}}});
  ASSERT_TRUE(check.ok) << check.error;
  // The keys are collected in iteration order and compared as a list, so the order of the answer's
  // fields is checked along with their names.
  std::vector<std::string> keys;
  for (const auto& item : check.value.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"rid", "currentVersion", "version", "date", "body",
                                            "rawJson"}));
  EXPECT_TRUE(check.value["rid"].is_number_integer());
  EXPECT_EQ(check.value["currentVersion"], "0.1.0");
  EXPECT_EQ(check.value["version"], "0.2.0");
  EXPECT_EQ(check.value["date"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(check.value["body"], "Faster start-up");
  // The whole manifest is handed back, including the entries for other platforms.
  EXPECT_EQ(check.value["rawJson"], Json::parse(manifest("0.2.0", release)));
  // Checking must not change the installation; that is left to the second command.
  EXPECT_EQ(tree_digest(app_), before_);

  const bridge::Outcome install =
      call("updater_download_and_install", {{"rid", check.value["rid"]}});
  ASSERT_TRUE(install.ok) << install.error;
  EXPECT_TRUE(install.value.is_null());
  EXPECT_EQ(tree_digest(app_), digest_of_version("0.2.0"));
  EXPECT_EQ(read_file(app_ / "resources/current"), "0.2.0\n");
  EXPECT_EQ(listing(case_.path()), std::vector<std::string>{"app"});

  // Exactly two requests, the manifest and then the archive, show that the check did not download
  // the archive and that the install did not fetch the manifest again.
  const std::vector<Json> seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["url"], "/releases/messenger-latest.json");
  EXPECT_EQ(seen[0]["headers"]["accept"], "application/json");
  EXPECT_EQ(seen[0]["headers"]["x-kivo-channel"], "stable");
  EXPECT_EQ(seen[0]["headers"]["user-agent"], std::string(config::kUserAgent));
  EXPECT_EQ(seen[1]["url"], "/releases/" + fs::path(release.url).filename().string());
}

// Here the manifest has no "platforms" object, and url and signature stand at the top level. The
// version is also a pre-release: 0.2.0-beta.1 sorts below 0.2.0 but above the running 0.1.0, so it
// is offered.
TEST_F(UpdaterIntegration, InstallsALegacySignedReleaseFromTopLevelEntries) {
  const Published release = publish(make_tar_gz(application_entries("0.2.0-beta.1")), world->ours,
                                    release_comment("0.2.0-beta.1"), /*legacy=*/true);
  publish_manifest(
      Json({{"version", "0.2.0-beta.1"}, {"url", release.url}, {"signature", release.signature}})
          .dump());
  EXPECT_EQ(check_and_install(), std::nullopt);
  EXPECT_EQ(tree_digest(app_), digest_of_version("0.2.0-beta.1"));
}

TEST_F(UpdaterIntegration, BadReleasesLeaveTheInstallationUntouched) {
  using K = TarEntry::Kind;
  const auto good = [] { return make_tar_gz(application_entries("0.2.0")); };
  const auto with_entry = [](TarEntry extra) {
    auto entries = application_entries("0.2.0");
    entries.push_back(std::move(extra));
    return make_tar_gz(entries);
  };
  struct Case {
    const char* name;
    std::function<void()> publish;
    // Part of the rejection text; empty when the check must answer that there is no update.
    const char* error_part;
  };
  const std::string signed_020 = release_comment("0.2.0");
  // Builds an archive whose marker is present but holds no version line, to separate a missing
  // version from a wrong one.
  const auto unversioned = [] {
    auto entries = application_entries("0.2.0");
    for (TarEntry& e : entries) {
      if (e.path.ends_with(kApplicationDirMarker)) e.content = "installed\n";
    }
    return make_tar_gz(entries);
  };
  const Case cases[] = {
      // A genuine old release, re-offered under a higher version in the unsigned manifest.
      {"old signed release offered as newer",
       [&]() {
         // The archive and signature match each other, so the signature verifies. What gives the
         // offer away is the signed comment, which says 0.0.1 while the manifest claims 9.9.9.
         publish_manifest(manifest("9.9.9", publish(make_tar_gz(application_entries("0.0.1")),
                                                    world->ours, release_comment("0.0.1"))));
       },
       "not the offered \"kivo-messenger 9.9.9 linux-x86_64\""},
      {"signed for another platform",
       [&]() {
         publish_manifest(
             manifest("0.2.0", publish(good(), world->ours, "kivo-messenger 0.2.0 darwin-x86_64")));
       },
       "not the offered"},
      {"signed without a release comment",
       [&]() { publish_manifest(manifest("0.2.0", publish(good(), world->ours, "kivo"))); },
       "not the offered"},
      {"trusted comment rewritten after signing",
       [&]() {
         Published r = publish(make_tar_gz(application_entries("0.0.1")), world->ours,
                               release_comment("0.0.1"));
         // The signature over the archive stays as it was; only the comment's text changes.
         // Minisign signs the trusted comment too, in a second signature, and that is the one that
         // no longer matches.
         std::string text = decode(r.signature);
         const std::size_t at = text.find(release_comment("0.0.1"));
         text.replace(at, release_comment("0.0.1").size(), release_comment("9.9.9"));
         r.signature = base64(text);
         publish_manifest(manifest("9.9.9", r));
       },
       "trusted comment does not verify"},
      {"archive of an older version signed as newer",
       [&]() {
         // Manifest and signed comment agree on 9.9.9, so the mismatch comes to light only from
         // the version marker inside the archive.
         publish_manifest(manifest("9.9.9", publish(make_tar_gz(application_entries("0.0.1")),
                                                    world->ours, release_comment("9.9.9"))));
       },
       "holds version 0.0.1, not the signed version 9.9.9"},
      {"archive that names no version",
       [&]() {
         publish_manifest(manifest("0.2.0", publish(unversioned(), world->ours, signed_020)));
       },
       "does not name its version"},
      {"manifest is not JSON", []() { publish_manifest("<html>maintenance</html>"); },
       "not valid JSON"},
      {"manifest without version",
       [&]() {
         const Published r = publish(good(), world->ours, signed_020);
         publish_manifest(Json({{"url", r.url}, {"signature", r.signature}}).dump());
       },
       "no version"},
      {"manifest missing", []() { fs::remove(world->www / "releases/messenger-latest.json"); },
       "status 404"},
      {"no entry for this platform",
       [&]() {
         // The release itself is good but is listed under darwin-x86_64 alone, and the updater
         // must not fall back to another platform's entry.
         const Published r = publish(good(), world->ours, signed_020);
         publish_manifest(
             Json(
                 {{"version", "0.2.0"},
                  {"platforms", {{"darwin-x86_64", {{"url", r.url}, {"signature", r.signature}}}}}})
                 .dump());
       },
       "no entry for platform linux-x86_64"},
      {"equal version",
       [&]() { publish_manifest(manifest("0.1.0", publish(good(), world->ours, signed_020))); },
       ""},
      {"lower version",
       [&]() { publish_manifest(manifest("0.0.9", publish(good(), world->ours, signed_020))); },
       ""},
      {"pre-release of the running version",
       [&]() {
         // By semantic versioning 0.1.0-rc.2 precedes 0.1.0. The signed comment names 0.2.0 and
         // would not match this offer either, yet no error is expected: the version comparison
         // settles the matter first. The same holds for the equal and lower versions above.
         publish_manifest(manifest("0.1.0-rc.2", publish(good(), world->ours, signed_020)));
       },
       ""},
      {"truncated archive",
       [&]() {
         const std::string full = good();
         // Half the archive is served, but the signature covers all of it, so verification must
         // fail before unpacking gets a chance to report a damaged file.
         publish_manifest(manifest("0.2.0", publish(full.substr(0, full.size() / 2), world->ours,
                                                    signed_020, false, full)));
       },
       "does not verify"},
      {"corrupt archive, correctly signed",
       [&]() {
         std::string bytes = good();
         for (std::size_t i = 30; i < bytes.size(); i += 5) bytes[i] ^= 0x33;
         // The damaged bytes are themselves what is signed. Verification passes, and the error has
         // to come from reading the archive.
         publish_manifest(manifest("0.2.0", publish(bytes, world->ours, signed_020)));
       },
       "the archive cannot be read"},
      {"signed with another key",
       [&]() { publish_manifest(manifest("0.2.0", publish(good(), world->theirs, signed_020))); },
       "another key"},
      {"signed over other bytes",
       [&]() {
         publish_manifest(manifest("0.2.0", publish(good(), world->ours, signed_020, false,
                                                    make_tar_gz(application_entries("0.2.1")))));
       },
       "does not verify"},
      {"signature is not base64",
       [&]() {
         Published r = publish(good(), world->ours, signed_020);
         r.signature = "%%%";
         publish_manifest(manifest("0.2.0", r));
       },
       "signature is unusable"},
      {"path traversal",
       [&]() {
         // The archive is correctly signed, so the refusal shows that the entry rules apply even
         // to content that the configured key vouches for.
         publish_manifest(manifest("0.2.0", publish(with_entry({K::file, "../escaped", "gotcha"}),
                                                    world->ours, signed_020)));
       },
       "refused"},
      {"absolute path",
       [&]() {
         // The path points into this test's own directory, so a file written there would appear in
         // the listing checked after each case.
         publish_manifest(manifest(
             "0.2.0", publish(with_entry({K::file, (case_.path() / "escaped").string(), "gotcha"}),
                              world->ours, signed_020)));
       },
       "refused"},
      {"symlink out",
       [&]() {
         // Seen from "resources", the first ".." reaches the application's root and the second
         // leaves it.
         publish_manifest(
             manifest("0.2.0", publish(with_entry({K::symlink, "resources/up", "../../escaped"}),
                                       world->ours, signed_020)));
       },
       "refused"},
      {"archive over plain http",
       [&]() {
         Published r = publish(good(), world->ours, signed_020);
         // Replaces the five characters of "https" with "http", leaving host, port and path alone.
         r.url.replace(0, 5, "http");
         publish_manifest(manifest("0.2.0", r));
       },
       "not https"},
      {"archive missing",
       [&]() {
         Published r = publish(good(), world->ours, signed_020);
         // The address is not part of what is signed, so the offer passes the check and the
         // failure comes from the download.
         r.url += ".gone";
         publish_manifest(manifest("0.2.0", r));
       },
       "status 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.publish();
    const std::optional<std::string> error = check_and_install();
    // Offers that are not newer must give no error and cause one request, for the manifest. The
    // remaining cases must fail with a text containing the given part, so that a rejection for an
    // unrelated reason does not count.
    if (*c.error_part == '\0') {
      EXPECT_EQ(error, std::nullopt);
      // An offer that is not newer never reaches the download.
      EXPECT_EQ(requests().size(), 1u);
    } else {
      ASSERT_TRUE(error.has_value());
      EXPECT_NE(error->find(c.error_part), std::string::npos) << *error;
    }
    // Compared after every case, since all cases run against the same installation and a change
    // made by one would blur the results of those after it.
    EXPECT_EQ(tree_digest(app_), before_);
    EXPECT_EQ(listing(case_.path()), std::vector<std::string>{"app"});
    // Keeps the request count per case; otherwise the comparison with one request would include
    // earlier cases.
    fs::remove(world->request_log);
  }
}

// The check itself refuses an offer that the configured key does not vouch for, so the page never
// shows an install button for it, and nothing is downloaded.
TEST_F(UpdaterIntegration, TheCheckRefusesAnOfferTheKeyDoesNotVouchFor) {
  const std::string good = make_tar_gz(application_entries("0.2.0"));
  struct Case {
    const char* name;
    std::function<Published()> publish_release;
    const char* error_part;
  };
  const Case cases[] = {
      {"signed with another key",
       [&] { return publish(good, world->theirs, release_comment("0.2.0")); }, "another key"},
      {"trusted comment rewritten after signing",
       [&] {
         // Signed for 0.1.9 and then rewritten to 0.2.0, so the comment agrees with the manifest
         // and only its signature can expose the change.
         Published r = publish(good, world->ours, release_comment("0.1.9"));
         std::string text = decode(r.signature);
         text.replace(text.find(release_comment("0.1.9")), release_comment("0.1.9").size(),
                      release_comment("0.2.0"));
         r.signature = base64(text);
         return r;
       },
       "trusted comment does not verify"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish_manifest(manifest("0.2.0", c.publish_release()));
    const bridge::Outcome check = call("updater_check", Json::object());
    ASSERT_FALSE(check.ok) << check.value.dump();
    EXPECT_NE(check.error.find(c.error_part), std::string::npos) << check.error;
    // The refusal must come from the manifest alone. That is possible because the key id and the
    // signature over the trusted comment can be checked without the archive's bytes.
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_EQ(tree_digest(app_), before_);
    fs::remove(world->request_log);
  }
}

TEST_F(UpdaterIntegration, AnInterruptedInstallRestoresTheOldDirectory) {
  publish_manifest(manifest("0.2.0", publish(make_tar_gz(application_entries("0.2.0")), world->ours,
                                             release_comment("0.2.0"))));
  // Each name is a step reported to the hook during an install. Failing at each in turn checks
  // that the old directory is back in place and that no working directory remains, whichever point
  // was reached.
  for (const char* failing : {"staging", "unpacked", "swapped"}) {
    SCOPED_TRACE(failing);
    UpdaterOptions options = options_;
    std::vector<std::string> steps;
    // The hook refers to the local steps vector and lives on in registry_ after the iteration
    // ends, so no command may be called before register_with replaces it.
    options.step_hook = [failing, &steps](std::string_view step) {
      steps.emplace_back(step);
      if (step == failing) throw UpdateError("power cut");
    };
    register_with(std::move(options));
    EXPECT_EQ(check_and_install(), "power cut");
    // The failing step must be the last one reported, which shows that the install did not carry
    // on after the exception.
    EXPECT_EQ(steps.back(), failing);
    EXPECT_EQ(tree_digest(app_), before_);
    EXPECT_EQ(listing(case_.path()), std::vector<std::string>{"app"});
  }
}

// After an update the installed copy is newer than the running process until it restarts; an
// offer newer than the running version but not than the installed copy must not replace it.
TEST_F(UpdaterIntegration, AnInstalledCopyAlreadyAtOrPastTheOfferIsKept) {
  publish_manifest(manifest("0.2.0", publish(make_tar_gz(application_entries("0.2.0")), world->ours,
                                             release_comment("0.2.0"))));
  // The running version stays 0.1.0 through options_, so 0.2.0 is offered both times. The install
  // then compares it with the version on disk: equal (0.2.0) and newer (0.3.0) must both stop it.
  for (const char* installed : {"0.2.0", "0.3.0"}) {
    SCOPED_TRACE(installed);
    fs::remove_all(app_);
    make_application_dir(app_, installed);
    // A local digest is needed because before_ describes the 0.1.0 directory that was just
    // removed.
    const std::string before = tree_digest(app_);
    const bridge::Outcome check = call("updater_check", Json::object());
    ASSERT_TRUE(check.ok) << check.error;
    ASSERT_EQ(check.value["version"], "0.2.0");
    const bridge::Outcome install =
        call("updater_download_and_install", {{"rid", check.value["rid"]}});
    ASSERT_FALSE(install.ok);
    EXPECT_NE(install.error.find(std::string("not newer than the installed version ") + installed),
              std::string::npos)
        << install.error;
    EXPECT_EQ(tree_digest(app_), before);
    EXPECT_EQ(listing(case_.path()), std::vector<std::string>{"app"});
  }
}

TEST_F(UpdaterIntegration, RefusesToWorkWithoutAKeyOrOverUnverifiedTransport) {
  publish_manifest(manifest("0.2.0", publish(make_tar_gz(application_entries("0.2.0")), world->ours,
                                             release_comment("0.2.0"))));
  const std::string port = world->origin.substr(world->origin.rfind(':'));
  struct Case {
    const char* name;
    std::function<void(UpdaterOptions&)> change;
    const char* error_part;
  };
  const Case cases[] = {
      {"no key", [](UpdaterOptions& o) { o.public_key.clear(); }, "no update key"},
      {"malformed key", [](UpdaterOptions& o) { o.public_key = base64("hello"); },
       "key is unusable"},
      {"plain http endpoint",
       [&](UpdaterOptions& o) { o.endpoint = "http://127.0.0.1" + port + "/releases/x.json"; },
       "not https"},
      {"server that never answers",
       [&](UpdaterOptions& o) {
         o.endpoint = world->origin + "/stall/messenger-latest.json";
         // Shortened from the configured 60 seconds so that giving up on the silent server takes
         // about a second.
         o.stall_limit = std::chrono::seconds(1);
       },
       "cannot fetch"},
      {"certificate for another host name",
       [&](UpdaterOptions& o) {
         o.endpoint = "https://localhost" + port + "/releases/messenger-latest.json";
       },
       "cannot fetch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterOptions options = options_;
    c.change(options);
    register_with(std::move(options));
    const bridge::Outcome check = call("updater_check", Json::object());
    ASSERT_FALSE(check.ok);
    EXPECT_NE(check.error.find(c.error_part), std::string::npos) << check.error;
  }
  EXPECT_EQ(tree_digest(app_), before_);
}

TEST_F(UpdaterIntegration, OperationsAreForTheMainWindowWithWellFormedArguments) {
  EXPECT_EQ(call("updater_check", Json::object(), /*main_window=*/false).error,
            "Command updater_check not allowed by ACL");
  // The arguments are well formed, so the answer shows that the window is what is refused.
  EXPECT_EQ(call("updater_download_and_install", {{"rid", 1}}, false).error,
            "Command updater_download_and_install not allowed by ACL");
  EXPECT_EQ(call("updater_download_and_install", Json::object()).error,
            "command updater_download_and_install missing required key rid");
  // A numeric string is not converted to a number; the argument must be a JSON integer.
  EXPECT_EQ(call("updater_download_and_install", {{"rid", "1"}}).error,
            "invalid args `rid` for command `updater_download_and_install`: invalid type: string "
            "\"1\", expected i64");
  EXPECT_EQ(call("updater_check", {{"headers", "x"}}).error,
            "invalid args `headers` for command `updater_check`: invalid type: string \"x\", "
            "expected a map");
  // A line break inside a value would end the header and begin a second one, so the value has to
  // be rejected before it becomes part of a request.
  EXPECT_EQ(call("updater_check", {{"headers", {{"X-Kivo", "a\r\nInjected: yes"}}}}).error,
            "unusable request header X-Kivo");
  EXPECT_EQ(call("updater_download_and_install", {{"rid", 987654}}).error,
            "no update with resource id 987654");
  EXPECT_EQ(tree_digest(app_), before_);
}

TEST_F(UpdaterIntegration, InstallsWhatTheReleaseScriptPublishes) {
  const fs::path built = tmp_.path() / "built/kivo-messenger";
  make_application_dir(built, "0.3.0");
  // Runs the real release script against the served directory, so its manifest and archive take
  // the place of what publish() and manifest() write in other tests.
  run(std::string(KIVO_RELEASE_SCRIPT) + " --app-dir " + shell_quoted(built) +
      " --version 0.3.0 --secret-key " + shell_quoted(world->ours.secret_file) + " --url-base " +
      shell_quoted(world->origin + "/releases") + " --out " +
      shell_quoted(world->www / "releases") + " --notes 'Release script test' >/dev/null");

  const Json written = Json::parse(read_file(world->www / "releases/messenger-latest.json"));
  EXPECT_EQ(written["version"], "0.3.0");
  EXPECT_EQ(written["notes"], "Release script test");
  EXPECT_TRUE(written["pub_date"].is_string());
  EXPECT_EQ(written["platforms"]["linux-x86_64"]["url"],
            world->origin + "/releases/kivo-messenger-0.3.0-linux-x86_64.tar.gz");
  // The signature is also what the minisign CLI itself accepts.
  write_file(tmp_.path() / "release.minisig",
             written["platforms"]["linux-x86_64"]["signature"].get<std::string>());
  // The manifest holds the signature file as base64, so it is decoded first. The minisign tool
  // then checks it against the archive as an independent judge of the format.
  run("base64 -d " + shell_quoted(tmp_.path() / "release.minisig") + " > " +
      shell_quoted(tmp_.path() / "decoded.minisig") + " && minisign -V -q -p " +
      shell_quoted(world->ours.public_file) + " -x " +
      shell_quoted(tmp_.path() / "decoded.minisig") + " -m " +
      shell_quoted(world->www / "releases/kivo-messenger-0.3.0-linux-x86_64.tar.gz"));

  // The trusted comment names the release, and the archive's marker names the same version.
  EXPECT_EQ(parse_signature(read_file(tmp_.path() / "decoded.minisig")).trusted_comment,
            "kivo-messenger 0.3.0 linux-x86_64");

  EXPECT_EQ(check_and_install(), std::nullopt);
  // Compared with the directory given to the script, so packing, signing, download and unpacking
  // together must reproduce it exactly.
  EXPECT_EQ(tree_digest(app_), tree_digest(built));
}

// A directory installed before markers named their version is released with a marker that does.
TEST_F(UpdaterIntegration, TheReleaseScriptNamesTheVersionWhereTheMarkerDoesNot) {
  const fs::path built = tmp_.path() / "built/kivo-messenger";
  make_application_dir(built, "0.3.0");
  write_file(built / kApplicationDirMarker, "installed\n");
  run(std::string(KIVO_RELEASE_SCRIPT) + " --app-dir " + shell_quoted(built) +
      " --version 0.3.0 --secret-key " + shell_quoted(world->ours.secret_file) + " --url-base " +
      shell_quoted(world->origin + "/releases") + " --out " +
      shell_quoted(world->www / "releases") + " >/dev/null");
  // The version line is added to the released copy only; the directory being released keeps its
  // marker as it was.
  EXPECT_EQ(read_file(built / kApplicationDirMarker), "installed\n");
  EXPECT_EQ(check_and_install(), std::nullopt);
  EXPECT_EQ(read_file(app_ / kApplicationDirMarker), "installed\nversion 0.3.0\n");
}

TEST_F(UpdaterIntegration, TheReleaseScriptRefusesWhatTheUpdaterCouldNotUse) {
  const fs::path built = tmp_.path() / "built";
  make_application_dir(built, "0.3.0");
  const fs::path out = tmp_.path() / "out";
  // Returns the script's exit status, where non-zero means refusal. The version is quoted, so
  // "0.3.0 linux-x86_64" arrives as one malformed argument rather than two.
  const auto release = [&](const fs::path& app_dir, const std::string& url_base,
                           const std::string& version = "0.3.0") {
    return std::system((std::string(KIVO_RELEASE_SCRIPT) + " --app-dir " + shell_quoted(app_dir) +
                        " --version " + shell_quoted(version) + " --secret-key " +
                        shell_quoted(world->ours.secret_file) + " --url-base " +
                        shell_quoted(url_base) + " --out " + shell_quoted(out) + " >/dev/null 2>&1")
                           .c_str());
  };
  EXPECT_NE(release(built, "http://127.0.0.1:1/releases"), 0);
  // The directory holds another version than the one released, or the version is no version.
  EXPECT_NE(release(built, world->origin + "/releases", "0.4.0"), 0);
  EXPECT_NE(release(built, world->origin + "/releases", "0.3"), 0);
  EXPECT_NE(release(built, world->origin + "/releases", "0.3.0 linux-x86_64"), 0);
  // Comes last because it alters the directory that the calls before it rely on being a complete
  // application directory.
  fs::remove(built / "kivo-messenger.appdir");
  EXPECT_NE(release(built, world->origin + "/releases"), 0);
  // All the attempts share one output directory, so this single check covers every refusal: none
  // of them may leave a manifest behind.
  EXPECT_FALSE(fs::exists(out / "messenger-latest.json"));
}

}  // namespace
}  // namespace kivo::updater

// The order matters. The server needs the certificates, its address is known only once it has
// started, and the environment must be complete before a test first reads the configuration.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  using namespace kivo::updater;
  using namespace kivo::updater::testing;
  TempDir root;
  World w;
  w.root = root.path();
  w.www = w.root / "www";
  w.request_log = w.root / "requests.log";
  fs::create_directories(w.www / "releases");
  // Sits inside the directory exported below as KIVO_DATA_DIR, and start_server looks for the
  // server's certificate and key at this same path.
  make_certificates(w.root / "data/dev-ca");
  w.ours = make_key_pair(w.root / "keys", "ours");
  w.theirs = make_key_pair(w.root / "keys", "theirs");
  start_server(w);
  world = &w;

  // Read once by the configuration on first use; only loopback is ever contacted.
  ::setenv("KIVO_DATA_DIR", (w.root / "data").c_str(), 1);
  ::setenv("KIVO_SERVICE_BASE_URL", w.origin.c_str(), 1);
  ::setenv("KIVO_UPDATER_PUBKEY", w.ours.public_base64.c_str(), 1);
  // A proxy setting inherited from the caller could divert the requests meant for the loopback
  // server.
  for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    ::unsetenv(proxy);
  }

  const int result = RUN_ALL_TESTS();
  // Has to come before root goes out of scope, because its destructor removes the directory that
  // the server serves from and logs to.
  stop_server(w);
  return result;
}
