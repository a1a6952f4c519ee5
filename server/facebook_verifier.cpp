// Facebook access tokens: the Graph endpoint's token inspection, with the app's own
// credentials, says whether the token is valid, for which app, and for which user.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "server/cloud_path.h"
#include "server/http_fetch.h"
#include "server/identity.h"

namespace server {

// Trailing slashes go because the request paths in Verify begin with one.
FacebookTokenVerifier::FacebookTokenVerifier(std::string graphUrl, std::string appId,
                                             std::string appSecret)
    : graphUrl_(std::move(graphUrl)), appId_(std::move(appId)), appSecret_(std::move(appSecret)) {
  while (!graphUrl_.empty() && graphUrl_.back() == '/') graphUrl_.pop_back();
}

// Makes two calls: the first decides whether the token is accepted, the second only fetches a
// display name.
VerifyOutcome FacebookTokenVerifier::Verify(const std::string& accessToken) {
  if (appId_.empty() || appSecret_.empty()) return {std::nullopt, "Facebook sign-in is not configured"};
  if (accessToken.empty() || accessToken.size() > 4096) return {std::nullopt, "malformed token"};
  std::string token = httplib::detail::encode_query_param(accessToken);
  // Graph takes "<app id>|<app secret>" as the app's own access token; encoding turns the '|' into
  // %7C for the query string.
  std::string app = httplib::detail::encode_query_param(appId_ + "|" + appSecret_);
  FetchResult check = HttpGet(graphUrl_, "/debug_token?input_token=" + token + "&access_token=" + app);
  if (check.status == 0) return {std::nullopt, "Graph endpoint unreachable"};
  // With exceptions off, a body that is not JSON gives a discarded value, which fails is_object.
  // That test must stay ahead of j["data"], as indexing a non-object by key throws.
  auto j = nlohmann::json::parse(check.body, nullptr, false);
  if (check.status != 200 || !j.is_object() || !j["data"].is_object())
    return {std::nullopt, "token refused by the Graph endpoint"};
  const auto& data = j["data"];
  if (!data.value("is_valid", false)) return {std::nullopt, "token is not valid"};
  // Ids may arrive as strings or integers and are compared as text. Other types become empty,
  // which cannot equal appId_, already known to be non-empty.
  auto text = [](const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
    return std::string();
  };
  // A valid token issued for a different app must not sign anyone in here. The contains test is
  // needed because data is const, where [] on a missing key is undefined.
  if (!data.contains("app_id") || text(data["app_id"]) != appId_)
    return {std::nullopt, "token belongs to another app"};
  std::string id = data.contains("user_id") ? text(data["user_id"]) : "";
  // The "f-" prefix keeps these accounts apart from the "g-" ones of Google, even for equal ids.
  std::string userId = "f-" + id;
  if (id.empty() || !IsValidUserId(userId)) return {std::nullopt, "token names no user"};

  std::string name;
  // A failure from here on leaves the name empty and the sign-in still succeeds.
  FetchResult me = HttpGet(graphUrl_, "/me?fields=name&access_token=" + token);
  auto m = nlohmann::json::parse(me.body, nullptr, false);
  if (me.status == 200 && m.is_object() && m["name"].is_string()) name = m["name"].get<std::string>();
  if (name.size() > kMaxTextBytes) name.resize(kMaxTextBytes);
  return {VerifiedIdentity{userId, name}, ""};
}

}  // namespace server
