// gzip compression (zlib) of a whole body, for answers sent with "Content-Encoding: gzip".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace server {

// The gzip form of `data` at zlib's best compression; nothing if zlib fails.
std::optional<std::string> Gzip(std::string_view data);

}  // namespace server
