// Turns the path of a request for the page into a file inside the web root, or refuses it.
//
// The request path comes from outside: it is percent-decoded once, and refused when it holds a
// NUL, a backslash, an empty, "." or ".." segment, or a segment starting with "." (hidden files
// such as .git). What is left is resolved through the file system (symbolic links followed) and
// refused unless it still lies inside the root, so no spelling and no link leads out of it.
// A path that is empty or ends with "/" names the folder's index.html.
// Thread-safe: no state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace server {

// `relative` is the part of the request path after the page's prefix, query removed, still
// percent-encoded. Returns the canonical path of an existing regular file inside `root`
// (which must itself be canonical), or nothing.
std::optional<std::filesystem::path> ResolveWebFile(const std::filesystem::path& root,
                                                    std::string_view relative);

// Percent-decoding of a path; nothing for a malformed escape.
std::optional<std::string> PercentDecode(std::string_view text);

}  // namespace server
