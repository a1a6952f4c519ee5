/*
 * Checks a requested path twice: first as text, then as the file system resolves it.
 * ResolveWebFile decodes, appends the index page where a folder is named, and lets PlainSegments
 * judge the text before a file is looked up. The canonical path is then compared with the root,
 * because a link with a plain name can still point elsewhere.
 */
#include "server/web_path.h"

#include <system_error>

namespace server {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every segment must be a plain name: this is what keeps "..", its encodings and hidden
// files out before the file system is asked anything.
bool PlainSegments(const std::string& path) {
  size_t start = 0;
  // The bound includes size() so that the empty segment after a final slash is seen: "a/" gives
  // "a", then "" at start 2, and is refused.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view segment(path.data() + start, end - start);
    if (segment.empty() || segment.front() == '.') return false;
    start = end + 1;
  }
  return true;
}

// Compares whole path components, so /web2/a does not count as inside /web, as a string prefix
// would allow; the root itself is refused too.
bool Inside(const std::filesystem::path& root, const std::filesystem::path& file) {
  auto r = root.begin(), f = file.begin();
  for (; r != root.end(); ++r, ++f)
    if (f == file.end() || *r != *f) return false;
  return f != file.end();
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::optional<std::filesystem::path> ResolveWebFile(const std::filesystem::path& root,
                                                    std::string_view relative) {
  auto decoded = PercentDecode(relative);
  if (!decoded) return std::nullopt;
  std::string path = *decoded;
  if (path.empty() || path.back() == '/') path += "index.html";
  if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos)
    return std::nullopt;
  if (!PlainSegments(path)) return std::nullopt;
  std::error_code ec;
  std::filesystem::path file = std::filesystem::canonical(root / path, ec);
  if (ec || !Inside(root, file)) return std::nullopt;
  if (!std::filesystem::is_regular_file(file, ec) || ec) return std::nullopt;
  return file;
}

}  // namespace server
