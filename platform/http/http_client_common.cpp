// What the desktop's and the page's HTTP clients share, whichever of them is built.
#include <utility>

#include "platform/http.h"

namespace platform {

HttpRequestId HttpClient::Get(std::string url, double timeoutSeconds, HttpHandler done) {
  HttpRequest request;
  request.url = std::move(url);
  request.timeoutSeconds = timeoutSeconds;
  return Send(std::move(request), std::move(done));
}

}  // namespace platform
