/*
 * Splits the URL into origin and path and sends one GET over a client made for this call; failures
 * leave status at 0.
 */
#include "server/http_fetch.h"

#include <httplib.h>

namespace server {

FetchResult HttpGet(const std::string& url, const std::string& pathAndQuery,
                    std::chrono::milliseconds timeout) {
  FetchResult out;
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) {
    out.error = "bad URL";
    return out;
  }
  // With no slash after the host, npos makes substr take the whole URL as origin.
  size_t pathStart = url.find('/', scheme + 3);
  std::string origin = url.substr(0, pathStart);
  std::string path = pathStart == std::string::npos ? "" : url.substr(pathStart);
  path += pathAndQuery;
  if (path.empty()) path = "/";
  httplib::Client client(origin);
  client.set_connection_timeout(timeout);
  client.set_read_timeout(timeout);
  client.set_write_timeout(timeout);
  auto res = client.Get(path);
  if (!res) {
    out.error = httplib::to_string(res.error());
    return out;
  }
  // A 404 or 500 answer lands here too, with `error` left empty.
  out.status = res->status;
  out.body = res->body;
  out.cacheControl = res->get_header_value("Cache-Control");
  return out;
}

}  // namespace server
