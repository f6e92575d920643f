#pragma once

#include <optional>
#include <string>
#include <string_view>

// Pieces of the requests the network commands build, kept apart so they can be checked on their
// own.
namespace kivo::net {

// RFC 9110 token: one or more of ALPHA, DIGIT and !#$%&'*+-.^_`|~
bool is_http_token(std::string_view text);

// A header value that can go on the wire as is: no control characters other than horizontal tab.
bool is_header_value(std::string_view value);

// Upper-cases a method name the Unicode way and checks that the result is a token. The few
// non-ASCII letters whose upper case is ASCII (dotless i, long s, sharp s, the Latin ligatures
// U+FB00 to U+FB06) are upper-cased to those letters; any other non-ASCII text is not a method.
std::optional<std::string> parse_method(std::string_view method);

// type "/" subtype, optionally followed by ";" parameters (token "=" token or quoted string).
bool is_media_type(std::string_view text);

// The file name as written inside filename="...": every control character (C0, DEL and the C1
// code points U+0080 to U+009F) becomes "_", backslash and double quote each get a backslash in
// front; everything else (UTF-8 included) is kept.
std::string escape_form_filename(std::string_view filename);

// Four 64-bit random numbers as 16 lowercase hex digits each, joined by "-".
std::string random_boundary();

// A multipart/form-data body with the single part "file": its head (the delimiter line and the
// part's headers, up to the content), the content, then its tail (the closing delimiter).
std::string multipart_head(std::string_view boundary, std::string_view filename,
                           std::string_view mime_type);
std::string multipart_tail(std::string_view boundary);
// The three joined.
std::string multipart_body(std::string_view boundary, std::string_view filename,
                           std::string_view mime_type, std::string_view content);

}  // namespace kivo::net
