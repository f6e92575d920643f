/*
 * Turns the JSON argument of the fetch and upload commands into typed records, and a response back
 * into JSON. Each decoder builds a RecordReader, which checks the overall shape once, then pulls
 * the fields by position and name together, so one list of reads serves both the array and the
 * object form. Any mismatch leaves as a DecodeError, and the first failing field in reading order
 * decides its text.
 */
#include "shell/bridge/records.h"

#include <array>
#include <string_view>

#include "shell/bridge/args.h"

namespace kivo::bridge {
namespace {

// Reads a record's fields from an object or from a positional array. Optional fields may be
// missing from an object; an array must hold every field.
class RecordReader {
 public:
  // The reader keeps a reference to the value, which must outlive it. For an array the length must
  // match exactly: three elements for HttpRequestArgs give "invalid length 3, expected struct
  // HttpRequestArgs with 4 elements".
  RecordReader(const Json& value, std::string_view record, std::size_t field_count)
      : value_(value) {
    if (value.is_array()) {
      if (value.size() != field_count) {
        throw DecodeError("invalid length " + std::to_string(value.size()) + ", expected struct " +
                          std::string(record) + " with " + std::to_string(field_count) +
                          " elements");
      }
    } else if (!value.is_object()) {
      throw DecodeError("invalid type: " + describe_json(value) + ", expected struct " +
                        std::string(record));
    }
  }

  // Indexing is unchecked and relies on the constructor's length test, so for an array the index
  // must be below field_count. A null result means that an object lacks the member; a member
  // holding JSON null still yields a pointer, and the decoder judges it.
  const Json* field(std::size_t index, std::string_view name) const {
    if (value_.is_array()) return &value_[index];
    const auto it = value_.find(std::string(name));
    return it == value_.end() ? nullptr : &*it;
  }

  template <typename Decoder>
  auto required(std::size_t index, std::string_view name, Decoder&& decode) const {
    const Json* v = field(index, name);
    if (v == nullptr) throw DecodeError("missing field `" + std::string(name) + "`");
    return decode(*v);
  }

  std::optional<std::string> optional_string(std::size_t index, std::string_view name) const {
    const Json* v = field(index, name);
    return v == nullptr ? std::nullopt : decode_optional_string(*v);
  }

 private:
  const Json& value_;
};

// Accepts both forms in which file content can arrive: a binary value put in by
// StagedBytes::resolve, or a plain array of numbers. is_array is false for a binary value, so
// without the first branch staged bytes would be refused.
std::string decode_bytes(const Json& value) {
  // Bytes the page sent as a typed array (see StagedBytes): already checked, one byte each.
  if (value.is_binary()) {
    const Json::binary_t& binary = value.get_binary();
    return std::string(binary.begin(), binary.end());
  }
  if (!value.is_array()) {
    throw DecodeError("invalid type: " + describe_json(value) + ", expected a sequence");
  }
  std::string bytes;
  bytes.reserve(value.size());
  // The cast keeps the bit pattern: 200 is stored as the char with bits 0xC8, even where char is
  // signed. An empty array gives an empty string.
  for (const Json& element : value) bytes.push_back(static_cast<char>(decode_byte(element)));
  return bytes;
}

}  // namespace

HttpRequestArgs decode_http_request_args(const Json& value) {
  const RecordReader r(value, "HttpRequestArgs", 4);
  HttpRequestArgs args;
  args.method = r.required(0, "method", decode_string);
  args.url = r.required(1, "url", decode_string);
  args.token = r.optional_string(2, "token");
  args.body = r.optional_string(3, "body");
  return args;
}

UploadFileArgs decode_upload_file_args(const Json& value) {
  // The count stays at 5 although the struct has six members, because upload_id is no part of the
  // array form. Reading index 5 from an array would run past its end, hence the is_object test
  // before that read.
  const RecordReader r(value, "UploadFileArgs", 5);
  UploadFileArgs args;
  args.url = r.required(0, "url", decode_string);
  args.token = r.optional_string(1, "token");
  args.filename = r.required(2, "filename", decode_string);
  args.mime_type = r.required(3, "mime_type", decode_string);
  args.bytes = r.required(4, "bytes", decode_bytes);
  // Later than the positional form: an array keeps its five fields.
  if (value.is_object()) args.upload_id = r.optional_string(5, "upload_id");
  return args;
}

UploadHandleArgs decode_upload_handle_args(const Json& value) {
  // Here upload_id does belong to the array form, so an array needs all six elements, while an
  // object may leave out token and upload_id.
  const RecordReader r(value, "UploadHandleArgs", 6);
  UploadHandleArgs args;
  args.url = r.required(0, "url", decode_string);
  args.token = r.optional_string(1, "token");
  args.filename = r.required(2, "filename", decode_string);
  args.mime_type = r.required(3, "mime_type", decode_string);
  args.handle = r.required(4, "handle", decode_string);
  args.upload_id = r.optional_string(5, "upload_id");
  return args;
}

// Members are written in the order the page receives them, since Json keeps insertion order.
Json to_json(const FetchResponse& response) {
  Json out = Json::object();
  out["status"] = response.status;
  out["ok"] = response.ok;
  out["body"] = response.body;
  return out;
}

}  // namespace kivo::bridge
