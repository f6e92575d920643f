#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kivo::platform {

// A file name made from the name a page or server suggested: no path separators, no control
// characters (NUL included), no invisible format characters (bidirectional overrides, zero-width
// characters, the soft hyphen and the rest of Unicode's category Cf) or line separators, no
// leading dots or blanks, valid UTF-8, at most 255 bytes with its extension kept; "download" when
// nothing is left.
std::string safe_download_name(std::string_view suggested);

// "name (n).ext" for the n-th alternative of "name.ext"; a name without an extension (or one
// that is all extension, such as ".profile") gets " (n)" at its end.
std::string numbered_download_name(std::string_view name, int n);

// The desktop's download folder (XDG), or ~/Downloads when the desktop names none.
std::string download_directory();

struct CreatedFile {
  std::string path;
  std::string error;  // set when no file could be created
};

// Creates the folder when missing, then an empty file for `name` in it without replacing
// anything: the first of "name", "name (1)", "name (2)", … that does not exist yet. Creation is
// exclusive, so two downloads of the same name at once get two files.
CreatedFile create_download_file(const std::string& directory, std::string_view name);

// `path` with the home folder written as "~", for telling the user where a file went.
std::string home_relative(const std::string& path);

}  // namespace kivo::platform
