// Outgoing HTTP GETs of tanks-server (key sets, the Graph endpoint), through cpp-httplib.
// Blocking; safe from any thread. URLs are http:// or https://, with an optional port.
#pragma once

#include <string>

namespace server {

struct FetchResult {
  int status = 0;  // 0 when no answer came
  std::string body;
  std::string cacheControl;
  std::string error;
};

// `pathAndQuery` is appended to the URL's own path. Connecting, and each read and write,
// give up after `timeoutSeconds`.
FetchResult HttpGet(const std::string& url, const std::string& pathAndQuery = "",
                    int timeoutSeconds = 5);

}  // namespace server
