/*
 * Follows file bytes that reach the shell in pieces. A buffer is opened with its announced size,
 * filled by append, and named in the call's JSON by a marker object; resolve then swaps the marker
 * for the joined bytes, which the argument decoder reads. The id returned by open links these
 * steps. Resolving consumes the buffer, and breaking the size or the order of steps makes the call
 * fail with a CommandError.
 */
#include <string>

#include <gtest/gtest.h>

#include "shell/bridge/errors.h"
#include "shell/bridge/records.h"
#include "shell/bridge/staged_bytes.h"

namespace kivo {
namespace {

using bridge::StagedBytes;

// A marker is an object whose single key holds the numeric id.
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

// Includes zero and the bytes above 127, so treating the content as a C string or as UTF-8 text
// would change it.
std::string every_byte_value() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

const std::string kLost = "Файл передан приложению не полностью: попробуйте ещё раз";

TEST(StagedBytes, PiecesAreJoinedAndTakeTheMarkersPlaceForTheDecoder) {
  StagedBytes staged;
  // 256 + 5000 + 3 = 5259 bytes. The pieces in the loop cover 1 + 0 + 255 + 4000 = 4256, and the
  // last append brings the other 1003.
  const std::string content = every_byte_value() + std::string(5000, '\xA5') + "end";
  const std::uint64_t id = staged.open(content.size());
  // Pieces of uneven sizes, an empty one among them.
  std::size_t at = 0;
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{0}, std::size_t{255}, std::size_t{4000}}) {
    staged.append(id, content.substr(at, size));
    at += size;
  }
  EXPECT_FALSE(staged.complete(id));
  staged.append(id, content.substr(at));
  EXPECT_TRUE(staged.complete(id));
  // Announced as zero bytes, so it is complete without an append and resolves to an empty binary
  // value.
  const std::uint64_t empty = staged.open(0);

  Json args = {{"url", "u"},
               {"filename", "f"},
               {"mime_type", "m"},
               {"bytes", marker(id)},
               {"more", Json::array({marker(empty)})}};
  // One marker sits at the top level and one inside an array, so resolve has to walk nested
  // values.
  staged.resolve(args);
  EXPECT_EQ(bridge::decode_upload_file_args(args).bytes, content);
  ASSERT_TRUE(args["more"][0].is_binary());
  EXPECT_TRUE(args["more"][0].get_binary().empty());
  // Taken once: a second call that names them finds nothing.
  EXPECT_EQ(staged.open_count(), 0u);
  // A fresh marker is needed, because the one in args has already been replaced by the bytes.
  Json again = marker(id);
  EXPECT_EQ(failure([&] { staged.resolve(again); }), kLost);
}

TEST(StagedBytes, RefusesMoreThanAnnouncedAndUnknownIds) {
  const struct {
    const char* what;
    std::uint64_t size;     // announced
    std::string prefix;     // accepted before
    std::string piece;      // the piece under test
    bool other_id = false;  // sent to an id never opened
  } cases[] = {
      {"one byte too many at once", 3, "", "abcd"},
      {"one byte too many after a piece", 6, "abcd", "efg"},
      {"anything into an empty buffer", 0, "", "a"},
      {"an unknown id", 8, "", "abcd", true},
  };
  for (const auto& c : cases) {
    StagedBytes staged;
    const std::uint64_t id = staged.open(c.size);
    if (!c.prefix.empty()) staged.append(id, c.prefix);
    // In the second case 4 bytes are already held, and 3 more make 7 against the announced 6. The
    // unknown id is the opened one plus one, which this fresh object has not given out.
    EXPECT_EQ(failure([&] { staged.append(c.other_id ? id + 1 : id, c.piece); }), kLost) << c.what;
    // A buffer that overflowed is gone; one that was never named stays.
    EXPECT_EQ(staged.open_count(), c.other_id ? 1u : 0u) << c.what;
  }
  StagedBytes staged;
  const std::uint64_t id = staged.open(2);
  staged.append(id, "ab");
  staged.discard(id);
  // The buffer was full with 2 of 2 bytes, so the false here comes from the discard and not from
  // missing data.
  EXPECT_FALSE(staged.complete(id));
  EXPECT_EQ(staged.open_count(), 0u);
}

TEST(StagedBytes, AnIncompleteOrUnknownBufferFailsTheCall) {
  StagedBytes staged;
  const std::uint64_t id = staged.open(4);
  // Only 2 of the 4 announced bytes arrive, which resolve must refuse instead of passing on a
  // shortened file.
  staged.append(id, "ab");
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
  // With the first buffer this opens kMaxOpen + 1 in all, so the oldest is dropped to make room
  // and its id becomes unknown.
  for (std::size_t i = 0; i < StagedBytes::kMaxOpen; ++i) last = staged.open(1);
  EXPECT_EQ(staged.open_count(), StagedBytes::kMaxOpen);
  EXPECT_EQ(failure([&] { staged.append(first, "x"); }), kLost);
  staged.append(last, "y");
  // Here the marker is the whole argument value, so resolve has to replace the root itself.
  Json args = marker(last);
  staged.resolve(args);
  EXPECT_EQ(args.get_binary().size(), 1u);

  // The limit is inclusive: exactly kMaxSize is accepted, and one byte more is refused.
  EXPECT_EQ(failure([&] { staged.open(StagedBytes::kMaxSize); }), "");
  // Sizes are shown in whole megabytes rounded down, so one byte over the limit still reads as
  // 512.
  EXPECT_EQ(failure([&] { staged.open(StagedBytes::kMaxSize + 1); }),
            "Файл слишком большой: 512 МБ, можно не больше 512 МБ");
  // 3 * 2^40 bytes divided by 2^20 is 3 * 2^20 = 3145728 megabytes. The announced size is refused
  // before any data arrives.
  EXPECT_EQ(failure([&] { staged.open(std::uint64_t{3} << 40); }),
            "Файл слишком большой: 3145728 МБ, можно не больше 512 МБ");
}

}  // namespace
}  // namespace kivo
