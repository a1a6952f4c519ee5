// Address splitting shared by the HTTP client of the desktop and of the page.
#include <algorithm>
#include <cctype>

#include "platform/http.h"

namespace platform {

bool SplitHttpUrl(const std::string& url, std::string& origin, std::string& target) {
  std::string lower = url.substr(0, 8);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t schemeEnd;
  if (lower.rfind("http://", 0) == 0) {
    schemeEnd = 7;
  } else if (lower.rfind("https://", 0) == 0) {
    schemeEnd = 8;
  } else {
    return false;
  }
  size_t slash = url.find_first_of("/?#", schemeEnd);
  std::string host = url.substr(schemeEnd, slash == std::string::npos ? std::string::npos : slash - schemeEnd);
  if (host.empty() || host.front() == ':' ||
      host.find_first_of(" \t\r\n@") != std::string::npos) {
    return false;
  }
  origin = url.substr(0, schemeEnd) + host;
  target = slash == std::string::npos ? "/" : url.substr(slash);
  if (target.front() != '/') target.insert(target.begin(), '/');
  size_t hash = target.find('#');  // fragments never go on the wire
  if (hash != std::string::npos) target.resize(hash);
  return true;
}

}  // namespace platform
