// Outgoing HTTP GETs of tanks-server (key sets, the Graph endpoint), through cpp-httplib.
// Blocking; safe from any thread. URLs are http:// or https://, with an optional port.
#pragma once

#include <chrono>
#include <string>

namespace server {

struct FetchResult {
  int status = 0;  // 0 when no answer came
  std::string body;
  std::string cacheControl;
  std::string error;
};

// `pathAndQuery` is appended to the URL's own path. Connecting, and each read and write,
// give up after `timeout`.
FetchResult HttpGet(const std::string& url, const std::string& pathAndQuery = "",
                    std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace server
