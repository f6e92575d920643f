#include <string>

#include <gtest/gtest.h>
#include <sodium.h>

#include "shell/bridge/errors.h"
#include "shell/bridge/records.h"
#include "shell/bridge/staged_bytes.h"

namespace kivo {
namespace {

using bridge::StagedBytes;

std::string base64(const std::string& bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL
  return text;
}

Json marker(std::uint64_t id) {
  return Json{{std::string(bridge::kStagedMarker), id}};
}

// The text a call fails with, or "" when it succeeds.
template <typename Call>
std::string failure(Call&& call) {
  try {
    call();
  } catch (const bridge::CommandError& e) {
    return e.message();
  }
  return "";
}

std::string every_byte_value() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

const std::string kLost = "Файл передан приложению не полностью: попробуйте ещё раз";

TEST(StagedBytes, PiecesAreJoinedAndTakeTheMarkersPlaceForTheDecoder) {
  StagedBytes staged;
  const std::string content = every_byte_value() + std::string(5000, '\xA5') + "end";
  const std::uint64_t id = staged.open(content.size());
  // Pieces of uneven sizes, so that padding appears in the middle of the whole.
  std::size_t at = 0;
  for (const std::size_t size : {std::size_t{1}, std::size_t{255}, std::size_t{4000}}) {
    staged.append(id, at, base64(content.substr(at, size)));
    at += size;
  }
  staged.append(id, at, base64(content.substr(at)));
  const std::uint64_t empty = staged.open(0);

  Json args = {{"url", "u"},
               {"filename", "f"},
               {"mime_type", "m"},
               {"bytes", marker(id)},
               {"more", Json::array({marker(empty)})}};
  staged.resolve(args);
  EXPECT_EQ(bridge::decode_upload_file_args(args).bytes, content);
  ASSERT_TRUE(args["more"][0].is_binary());
  EXPECT_TRUE(args["more"][0].get_binary().empty());
  // Taken once: a second call that names them finds nothing.
  EXPECT_EQ(staged.open_count(), 0u);
  Json again = marker(id);
  EXPECT_EQ(failure([&] { staged.resolve(again); }), kLost);
}

TEST(StagedBytes, RefusesPiecesThatDoNotFit) {
  const std::string four = base64("abcd");
  const struct {
    const char* what;
    std::uint64_t size;     // announced
    std::string prefix;     // accepted before
    std::uint64_t offset;   // of the piece under test
    std::string piece;      // its base64 text
    bool other_id = false;  // sent to an id never opened
  } cases[] = {
      {"a gap", 8, "abcd", 5, four},
      {"an overlap", 8, "abcd", 3, four},
      {"more than announced", 6, "abcd", 4, four},
      {"not base64", 8, "", 0, "ab$d"},
      {"url-safe alphabet", 8, "", 0, base64("\xfb\xff\xbf").replace(0, 1, "-")},
      {"an unknown id", 8, "", 0, four, true},
  };
  for (const auto& c : cases) {
    StagedBytes staged;
    const std::uint64_t id = staged.open(c.size);
    if (!c.prefix.empty()) staged.append(id, 0, base64(c.prefix));
    EXPECT_EQ(failure([&] { staged.append(c.other_id ? id + 1 : id, c.offset, c.piece); }), kLost)
        << c.what;
  }
}

TEST(StagedBytes, AnIncompleteOrUnknownBufferFailsTheCall) {
  StagedBytes staged;
  const std::uint64_t id = staged.open(4);
  staged.append(id, 0, base64("ab"));
  Json incomplete = {{"bytes", marker(id)}};
  EXPECT_EQ(failure([&] { staged.resolve(incomplete); }), kLost);
  Json unknown = {{"bytes", marker(id + 7)}};
  EXPECT_EQ(failure([&] { staged.resolve(unknown); }), kLost);
  // Objects that only look like a marker stay what they are, and the decoder judges them.
  Json lookalikes = Json::array({Json{{std::string(bridge::kStagedMarker), "1"}},
                                 Json{{std::string(bridge::kStagedMarker), id}, {"x", 1}}});
  const Json before = lookalikes;
  staged.resolve(lookalikes);
  EXPECT_EQ(lookalikes, before);
}

TEST(StagedBytes, OnlyTheNewestBuffersWaitAndTheSizeIsBounded) {
  StagedBytes staged;
  const std::uint64_t first = staged.open(1);
  std::uint64_t last = first;
  for (std::size_t i = 0; i < StagedBytes::kMaxOpen; ++i) last = staged.open(1);
  EXPECT_EQ(staged.open_count(), StagedBytes::kMaxOpen);
  EXPECT_EQ(failure([&] { staged.append(first, 0, base64("x")); }), kLost);
  staged.append(last, 0, base64("y"));
  Json args = marker(last);
  staged.resolve(args);
  EXPECT_EQ(args.get_binary().size(), 1u);

  EXPECT_EQ(failure([&] { staged.open(StagedBytes::kMaxSize); }), "");
  EXPECT_EQ(failure([&] { staged.open(StagedBytes::kMaxSize + 1); }),
            "Файл слишком большой: 512 МБ, можно не больше 512 МБ");
  EXPECT_EQ(failure([&] { staged.open(std::uint64_t{3} << 40); }),
            "Файл слишком большой: 3145728 МБ, можно не больше 512 МБ");
}

}  // namespace
}  // namespace kivo
