/*
 * Uploads files by handle to a recording test server and compares what arrived with the multipart
 * form expected. A test writes a file into its temporary folder, trades it for a handle in the
 * shared picked_files() store and runs the upload command to its end. It then reads the requests
 * back by the id it put in the URL, so an id must belong to one test alone. Progress comes through
 * one shared sink and cancelling goes through upload_controls(), so the fixture forgets handles
 * before a test and drops the sink after it.
 */
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "shell/bridge/errors.h"
#include "shell/bridge/registry.h"
#include "shell/config.h"
#include "shell/net/commands.h"
#include "shell/net/picked_files.h"
#include "shell/net/upload_controls.h"
#include "tests/net/multipart_expect.h"
#include "tests/net/net_test_env.h"
#include "tests/support/run_sync.h"

namespace kivo::net {
namespace {

using bridge::FetchResponse;
using bridge::UploadHandleArgs;
using kivo::testing::boundary_of;
using kivo::testing::Echo;
using kivo::testing::expected_body;
using kivo::testing::records;
using kivo::testing::run_sync;
using kivo::testing::server;

namespace fs = std::filesystem;

// i * 31 alone would repeat every 256 bytes; adding i / 977 shifts the sequence by one every 977
// bytes, so neighbouring 4096-byte blocks differ and a swap would show. At i = 977 the byte is
// (30287 + 1) % 256 = 80 instead of 79.
std::string patterned(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 31 + i / 977) % 256);
  return content;
}

// A folder of its own per test, removed with it.
class UploadHandle : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so the template has to be a
    // writable array and not a literal.
    char pattern[] = "/tmp/kivo-upload-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    picked_files().forget_all();
  }
  void TearDown() override {
    // The sink may still point at a Heard that lived in the test body and is gone by now, so it is
    // dropped before anything else can report.
    set_upload_progress_sink(nullptr);
    fs::remove_all(dir_);
  }

  std::string write_file(const std::string& name, const std::string& content) {
    const fs::path path = dir_ / name;
    // Opening truncates, so a second call with the same name replaces the content, and the
    // temporary stream is closed before the path is handed out.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // A handle as the file chooser would issue it for `content`.
  std::string pick(const std::string& name, const std::string& content) {
    PickedFile file;
    file.name = name;
    file.size = content.size();
    file.mime_type = "application/octet-stream";
    file.path = write_file(name, content);
    return picked_files().issue(std::move(file));
  }

  // The form's file name is f.bin whatever name was picked, so the expected bodies also show that
  // the name comes from these arguments. The id goes into the URL and is the key for records().
  static UploadHandleArgs args(const std::string& id, const std::string& handle,
                               std::optional<std::string> upload_id = std::nullopt) {
    return {server().url("/record?id=" + id),
            std::string("up-token"),
            "f.bin",
            "application/octet-stream",
            handle,
            std::move(upload_id)};
  }

  fs::path dir_;
};

// What the progress sink heard, in order.
struct Heard {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> events;
  // The sink keeps a bare pointer to this object, so a Heard must stay alive for as long as the
  // sink is installed and in use.
  void listen(std::function<void(std::uint64_t sent)> also = nullptr) {
    set_upload_progress_sink(
        [this, also](const std::string&, std::uint64_t sent, std::uint64_t total) {
          {
            std::lock_guard lock(mutex);
            events.emplace_back(sent, total);
          }
          // Runs after the lock is released, so the callback may call all() or cancel the upload
          // without blocking on this mutex.
          if (also) also(sent);
        });
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> all() {
    std::lock_guard lock(mutex);
    return events;
  }
};

TEST_F(UploadHandle, SendsTheFileAsTheSameFormAsTheBytesPath) {
  struct Case {
    std::string id;
    std::string content;
  };
  // The explicit length 10 keeps the NUL inside h-small, and its CR LF followed by -- looks like
  // the start of a delimiter, yet must pass as content. h-large is 5242880 + 4099 = 5246979 bytes.
  const std::vector<Case> cases = {
      {"h-empty", ""},
      {"h-small", std::string("\x89PNG\0\r\n--x", 10)},
      // Larger than any buffer on the way, and not a multiple of one.
      {"h-large", patterned(5 * 1024 * 1024 + 4099)},
  };
  for (const Case& c : cases) {
    // Each case is uploaded twice under one id, first by handle and then as bytes, so got[0] is
    // the streamed request and got[1] the one it is measured against.
    const std::string handle = pick(c.id + ".bin", c.content);
    const FetchResponse streamed = run_sync(kivo_upload_handle(args(c.id, handle)));
    ASSERT_EQ(streamed.status, 200) << c.id;
    const FetchResponse bytes =
        run_sync(kivo_upload_file({server().url("/record?id=" + c.id), std::string("up-token"),
                                   "f.bin", "application/octet-stream", c.content}));
    ASSERT_EQ(bytes.status, 200) << c.id;
    const auto got = records(c.id);
    ASSERT_EQ(got.size(), 2u) << c.id;
    const Echo& request = got[0];
    EXPECT_EQ(request.body(),
              expected_body(boundary_of(request), "f.bin", "application/octet-stream", c.content))
        << c.id;
    // Every header the bytes path sends, the same, and no other.
    const auto headers = [](const Echo& e) {
      // The echo lists headers flat, name then value, so index i is a name and i + 1 its value;
      // hence the step of 2 below.
      std::vector<std::string> names;
      for (const auto& h : e.value.at("headers")) names.push_back(h.get<std::string>());
      return names;
    };
    std::vector<std::string> streamed_headers = headers(got[0]);
    std::vector<std::string> bytes_headers = headers(got[1]);
    ASSERT_EQ(streamed_headers.size(), bytes_headers.size()) << c.id;
    for (std::size_t i = 0; i < streamed_headers.size(); i += 2) {
      EXPECT_EQ(streamed_headers[i], bytes_headers[i]) << c.id;
      if (streamed_headers[i] == "Content-Type") continue;  // its own boundary
      EXPECT_EQ(streamed_headers[i + 1], bytes_headers[i + 1])
          << c.id << " " << streamed_headers[i];
    }
    EXPECT_EQ(request.one("authorization"), "Bearer up-token") << c.id;
    EXPECT_EQ(request.one("origin"), config::service_origin()) << c.id;
  }
}

TEST_F(UploadHandle, SendsWhatTheFileHoldsWhenItIsSent) {
  // The file changed after it was picked: its content at upload time goes out, whole.
  const std::string handle = pick("changed.bin", "old");
  // The handle was issued for 3 bytes and the file now has 23. A transfer cut at the size noted
  // when it was picked would send only "the".
  write_file("changed.bin", "the new, longer content");
  ASSERT_EQ(run_sync(kivo_upload_handle(args("h-changed", handle))).status, 200);
  const Echo request = records("h-changed").at(0);
  EXPECT_EQ(request.body(), expected_body(boundary_of(request), "f.bin", "application/octet-stream",
                                          "the new, longer content"));
}

TEST_F(UploadHandle, RefusesHandlesItDoesNotHold) {
  const auto refused = [](const std::string& what, const std::string& handle) {
    try {
      run_sync(kivo_upload_handle(args("h-refused", handle)));
      ADD_FAILURE() << what << ": no error";
    } catch (const bridge::CommandError& e) {
      EXPECT_EQ(e.message(), kUnknownHandleError) << what;
    }
  };
  const std::string spent = pick("spent.bin", "x");
  const std::string other = pick("other.bin", "w");
  ASSERT_EQ(run_sync(kivo_upload_handle(args("h-spent", spent))).status, 200);
  refused("reused after success", spent);
  refused("never issued", "00000000000000000000000000000000");
  refused("empty", "");
  refused("a path", write_file("plain.txt", "secret"));
  // A handle one letter off a real one is a different handle.
  std::string near = other;
  // A final 0 turns into 1 and any other digit into 0, so the result always differs from the real
  // handle and stays hex. It is tried while `other` is still held.
  near.back() = near.back() == '0' ? '1' : '0';
  refused("guessed", near);
  const std::string forgotten = pick("forgotten.bin", "y");
  picked_files().forget_all();  // the page reloaded
  refused("after reload", forgotten);
  refused("after reload, never used", other);
  EXPECT_EQ(records("h-spent").size(), 1u);
  EXPECT_TRUE(records("h-refused").empty());
}

TEST_F(UploadHandle, HandlesAreLongRandomHexAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string handle = picked_files().issue(PickedFile{"a", 1, "text/plain", "/a", {}});
    ASSERT_GE(handle.size(), 32u);
    EXPECT_EQ(handle.find_first_not_of("0123456789abcdef"), std::string::npos) << handle;
    EXPECT_TRUE(seen.insert(handle).second) << handle;
  }
}

TEST_F(UploadHandle, RefusesASymbolicLinkInPlaceOfTheFile) {
  const std::string handle = pick("link.bin", "content");
  const fs::path path = dir_ / "link.bin";
  // The link takes over the very path the handle refers to, so opening by name would reach
  // elsewhere.txt if links were followed.
  fs::remove(path);
  fs::create_symlink(write_file("elsewhere.txt", "not chosen"), path);
  try {
    run_sync(kivo_upload_handle(args("h-link", handle)));
    FAIL() << "no error";
  } catch (const bridge::CommandError& e) {
    EXPECT_EQ(e.message().rfind("Ошибка загрузки файла: ", 0), 0u) << e.message();
  }
  EXPECT_TRUE(records("h-link").empty());
}

TEST_F(UploadHandle, ProgressArrivesInOrderAndEndsAtTheFileSize) {
  const std::string content = patterned(8 * 1024 * 1024 + 17);
  const std::string handle = pick("progress.bin", content);
  Heard heard;
  heard.listen();
  ASSERT_EQ(run_sync(kivo_upload_handle(args("h-progress", handle, "up_1-a"))).status, 200);
  const auto events = heard.all();
  ASSERT_FALSE(events.empty());
  std::uint64_t previous = 0;
  // Equal neighbours are allowed, a step back is not. The total is the file's size, 8388608 + 17 =
  // 8388625, without the form's delimiters and headers.
  for (const auto& [sent, total] : events) {
    EXPECT_EQ(total, content.size());
    EXPECT_GE(sent, previous);
    previous = sent;
  }
  EXPECT_EQ(events.back().first, content.size());
  // The end is reported once.
  EXPECT_EQ(std::count(events.begin(), events.end(), events.back()), 1);
}

TEST_F(UploadHandle, TheBytesPathReportsProgressToo) {
  Heard heard;
  heard.listen();
  bridge::UploadFileArgs bytes{server().url("/record?id=b-progress"),
                               std::nullopt,
                               "p.png",
                               "image/png",
                               patterned(70'000),
                               "pasted-1"};
  ASSERT_EQ(run_sync(kivo_upload_file(bytes)).status, 200);
  const auto events = heard.all();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), std::make_pair(std::uint64_t{70'000}, std::uint64_t{70'000}));
}

TEST_F(UploadHandle, CancelStopsTheTransferAndTheNextUploadWorks) {
  // At 48 MiB the first report comes long before the body is through; a small body could be gone
  // before the cancel takes effect.
  const std::string content = patterned(48 * 1024 * 1024);
  const std::string handle = pick("cancel.bin", content);
  Heard heard;
  // Cancelled from its first progress report, while the body is still going out.
  std::once_flag once;
  heard.listen([&](std::uint64_t) {
    // More reports may follow the cancel, and a second cancel need not return true, so only the
    // first report calls it.
    std::call_once(once, [] { EXPECT_TRUE(upload_controls().cancel("up-cancel")); });
  });
  try {
    run_sync(kivo_upload_handle(args("h-cancel", handle, "up-cancel")));
    FAIL() << "no error";
  } catch (const bridge::CommandError& e) {
    EXPECT_EQ(e.message(), kUploadCancelledError);
  }
  // A cancelled upload must not report itself as finished, so sent stays below total in whatever
  // was heard.
  for (const auto& [sent, total] : heard.all()) EXPECT_LT(sent, total);
  // Nothing arrived whole: the server records only complete requests.
  EXPECT_TRUE(records("h-cancel").empty());
  // The handle stays, and the id is free again.
  set_upload_progress_sink(nullptr);
  ASSERT_EQ(run_sync(kivo_upload_handle(args("h-cancel", handle, "up-cancel"))).status, 200);
  const auto got = records("h-cancel");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body(),
            expected_body(boundary_of(got[0]), "f.bin", "application/octet-stream", content));
  EXPECT_FALSE(upload_controls().cancel("up-cancel"));
}

TEST_F(UploadHandle, UploadIdsAreShortAndPlain) {
  const std::string handle = pick("ids.bin", "x");
  // The empty id, a space, a slash and non-ASCII letters are refused, and so is a length of 65; 64
  // characters still pass below. One handle serves all five, and each error must name the id, not
  // the handle.
  for (const std::string& id : {std::string(""), std::string("a b"), std::string("a/b"),
                                std::string("ид"), std::string(65, 'a')}) {
    try {
      run_sync(kivo_upload_handle(args("h-ids", handle, id)));
      ADD_FAILURE() << id << ": no error";
    } catch (const bridge::CommandError& e) {
      EXPECT_EQ(e.message(), "Ошибка загрузки файла: недопустимый upload_id") << id;
    }
  }
  EXPECT_TRUE(records("h-ids").empty());
  EXPECT_TRUE(valid_upload_id(std::string(64, 'Z')));
  EXPECT_TRUE(valid_upload_id("a-b_C9"));
}

TEST_F(UploadHandle, AStalledAttemptGivesWayToTheSecondWhichReadsTheFileAgain) {
  // The server never answers the first request: after a second with nothing moving it is given
  // up, and the direct attempt sends the whole file again from its start.
  const std::string content = patterned(300'000);
  const std::string handle = pick("stall.bin", content);
  const FetchResponse r =
      run_sync(kivo_upload_handle({server().url("/record?id=h-stall&hold=1"), std::nullopt, "f.bin",
                                   "application/octet-stream", handle, std::nullopt},
                                  std::chrono::seconds(1)));
  EXPECT_EQ(r.status, 200);
  const auto got = records("h-stall");
  // The unanswered request counts too, as its body had arrived in full. The boundary is read from
  // each request, since the attempts need not share one.
  ASSERT_EQ(got.size(), 2u);
  for (const Echo& request : got) {
    EXPECT_EQ(request.body(),
              expected_body(boundary_of(request), "f.bin", "application/octet-stream", content));
  }
}

TEST_F(UploadHandle, RegisteredOnTheBridgeWithCancel) {
  bridge::Registry registry;
  register_net_commands(registry);
  const std::string handle = pick("bridge.bin", "abc");
  std::promise<bridge::Outcome> done;
  Json call = {{"args",
                {{"url", server().url("/record?id=h-bridge")},
                 {"token", nullptr},
                 {"filename", "b.bin"},
                 {"mime_type", "text/plain"},
                 {"handle", handle},
                 {"upload_id", "u1"}}}};
  registry.dispatch("kivo_upload_handle", call, bridge::Caller{true, true},
                    [&](bridge::Outcome o) { done.set_value(std::move(o)); });
  const bridge::Outcome outcome = done.get_future().get();
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.value.dump(), R"({"status":200,"ok":true,"body":"{\"id\":\"att-1\"}"})");
  std::promise<bridge::Outcome> cancelled;
  // Here upload_id sits at the top level, not inside an args record. Cancelling an id that has no
  // upload is not an error and answers null.
  registry.dispatch("cancel_upload", Json{{"upload_id", "nobody"}}, bridge::Caller{true, true},
                    [&](bridge::Outcome o) { cancelled.set_value(std::move(o)); });
  const bridge::Outcome none = cancelled.get_future().get();
  EXPECT_TRUE(none.ok);
  EXPECT_TRUE(none.value.is_null());
}

}  // namespace
}  // namespace kivo::net
