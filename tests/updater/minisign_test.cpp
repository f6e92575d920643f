/*
 * Tests parsing and verification of minisign signatures and public keys, using key pairs and
 * signatures made afresh for each test. The fixture writes one archive to a temporary directory;
 * the tests sign it, then alter the data or single lines of the signature text and expect an
 * UpdateError with a telling message. Verification is tried over the whole data and over the
 * trusted comment alone. The last test feeds malformed files to both parsers.
 */
#include "shell/updater/minisign.h"

#include <gtest/gtest.h>

#include <functional>

#include "fixtures.h"
#include "shell/updater/error.h"

namespace kivo::updater {
namespace {

using namespace testing;

// Keeps the same archive on disk and in data_: signing works from the file, while verification
// gets the bytes in memory, so the two must agree until a test changes one on purpose.
class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ours_ = make_key_pair(dir_.path(), "ours");
    theirs_ = make_key_pair(dir_.path(), "theirs");
    data_ = make_tar_gz(application_entries("0.2.0"));
    write_file(dir_.path() / "release.tar.gz", data_);
  }

  // Signs the file on disk, so changing a copy of data_ leaves the signature as it was. With
  // legacy false the result parses as prehashed.
  std::string sign(const KeyPair& key, bool legacy) {
    return sign_file(dir_.path() / "release.tar.gz", key, legacy);
  }
  PublicKey our_key() const { return parse_public_key(read_file(ours_.public_file)); }

  TempDir dir_;
  KeyPair ours_;
  KeyPair theirs_;
  std::string data_;
};

// Replaces line `index` (0-based) of a signature file's text.
std::string with_line(const std::string& text, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // Without a further newline, end is npos and the count exceeds what is left, so substr stops
    // at the end of the text.
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  // at() throws for an index past the last line, so a wrong index cannot pass unnoticed.
  lines.at(index) = line;
  std::string out;
  // Every line gets its newline back, and the last one gets one even if the input had none.
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

TEST_F(MinisignTest, AcceptsBothAlgorithmsFromTheCli) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const Signature signature = parse_signature(sign(ours_, legacy));
    EXPECT_EQ(signature.prehashed, !legacy);
    EXPECT_EQ(signature.trusted_comment, "kivo test release");
    EXPECT_NO_THROW(verify_signature(data_, signature, our_key()));
  }
}

TEST_F(MinisignTest, RefusesWhatWasNotSignedByOurKeyOverTheseBytes) {
  struct Case {
    const char* name;
    // Gets fresh copies of the data and of a good signature, and may change either in place.
    std::function<void(std::string& data, std::string& signature_text)> spoil;
    const char* error_part;
  };
  const Case cases[] = {
      {"signed with another key",
       [&](std::string&, std::string& sig) { sig = sign(theirs_, false); }, "another key"},
      {"another key posing under our key id",
       [&](std::string&, std::string& sig) {
         const std::string theirs = sign(theirs_, false);
         const Signature forged_from = parse_signature(theirs);
         const PublicKey ours = our_key();
         std::string bytes = "ED";
         bytes.append(reinterpret_cast<const char*>(ours.key_id.data()), ours.key_id.size());
         bytes.append(reinterpret_cast<const char*>(forged_from.signature.data()), 64);
         sig = with_line(theirs, 1, base64(bytes));
       },
       "does not verify"},
      {"tampered archive", [](std::string& data, std::string&) { data[data.size() / 2] ^= 0x01; },
       "does not verify"},
      {"truncated archive", [](std::string& data, std::string&) { data.resize(data.size() - 10); },
       "does not verify"},
      {"signed over other bytes",
       [&](std::string& data, std::string&) { data = make_tar_gz(application_entries("6.6.6")); },
       "does not verify"},
      {"tampered trusted comment",
       [](std::string&, std::string& sig) {
         // Only the comment changes, so the signature over the data still holds and the refusal
         // must come from the check of the comment.
         sig = with_line(sig, 2, "trusted comment: kivo test release 9.9.9");
       },
       "trusted comment"},
      {"tampered trusted comment, legacy",
       [&](std::string&, std::string& sig) {
         // Signs again, because the text handed in is in the prehashed form.
         sig = with_line(sign(ours_, true), 2, "trusted comment: something else");
       },
       "trusted comment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data = data_;
    std::string signature_text = sign(ours_, false);
    c.spoil(data, signature_text);
    try {
      // Parsing is inside the try too, so its errors are also caught; the expected fragment tells
      // them from a failed verification.
      verify_signature(data, parse_signature(signature_text), our_key());
      ADD_FAILURE() << "verified";
    } catch (const UpdateError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error_part), std::string::npos) << e.what();
    }
  }
}

// The trusted comment is checked on its own when the archive is not at hand yet (the update
// check): it vouches for its text only when our key signed it along with the signature.
TEST_F(MinisignTest, TheTrustedCommentAloneVerifiesOnlyAsSigned) {
  const std::string ours = sign(ours_, false);
  EXPECT_NO_THROW(verify_trusted_comment(parse_signature(ours), our_key()));
  struct Case {
    const char* name;
    std::string signature_text;
    const char* error_part;
  };
  const Case cases[] = {
      {"rewritten comment", with_line(ours, 2, "trusted comment: kivo-messenger 9.9.9"),
       "trusted comment does not verify"},
      {"signed with another key", sign(theirs_, false), "another key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      verify_trusted_comment(parse_signature(c.signature_text), our_key());
      ADD_FAILURE() << "verified";
    } catch (const UpdateError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error_part), std::string::npos) << e.what();
    }
  }
}

TEST_F(MinisignTest, ParsesOnlyWellFormedFiles) {
  const std::string good = sign(ours_, false);
  // A signature line decodes to 2 + 8 + 64 = 74 bytes. "Xx" plus 72 therefore has the right length
  // but a wrong algorithm, and "ED" plus 60 is 12 bytes short. The last line must decode to 64
  // bytes, so 63 is one short.
  const std::string bad_signatures[] = {
      "",
      good.substr(0, good.find('\n', good.find('\n') + 1) + 1),  // first two lines only
      with_line(good, 0, "comment: no prefix"),
      with_line(good, 1, base64("Xx" + std::string(72, 'a'))),
      with_line(good, 1, base64("ED" + std::string(60, 'a'))),
      with_line(good, 1, "not base64!"),
      with_line(good, 2, "trusted: no prefix"),
      with_line(good, 3, base64(std::string(63, 'a'))),
  };
  for (const std::string& text : bad_signatures) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_signature(text), UpdateError);
  }

  // Padded base64 takes 4 characters for each started group of 3 bytes: a text of 100 bytes gives
  // 4 * (102 / 3) = 136.
  const std::string key_text = read_file(ours_.public_file);
  // The file's comment names the key id in hex without leading zeros, so its length varies with
  // the key; the published form is the whole file in padded base64.
  EXPECT_EQ(ours_.public_base64.size(), 4 * ((key_text.size() + 2) / 3));
  EXPECT_EQ(decode_base64(ours_.public_base64), key_text);
  // A key line decodes to 2 + 8 + 32 = 42 bytes: "Ed" plus 30 is 10 bytes short, while "EE" plus
  // 40 has the right length but a wrong algorithm. The second entry drops the comment line, so the
  // key line comes first.
  const std::string bad_keys[] = {
      "",
      key_text.substr(key_text.find('\n') + 1),
      with_line(key_text, 1, base64("Ed" + std::string(30, 'k'))),
      with_line(key_text, 1, base64("EE" + std::string(40, 'k'))),
  };
  for (const std::string& text : bad_keys) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_public_key(text), UpdateError);
  }
}

}  // namespace
}  // namespace kivo::updater
