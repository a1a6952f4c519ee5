// Facebook access tokens: the Graph endpoint's token inspection, with the app's own
// credentials, says whether the token is valid, for which app, and for which user.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "server/cloud_path.h"
#include "server/http_fetch.h"
#include "server/identity.h"

namespace server {

// Trailing slashes are dropped because the request paths appended later start with their own: a
// base ending in "/v1//" is kept as "/v1".
FacebookTokenVerifier::FacebookTokenVerifier(std::string graphUrl, std::string appId,
                                             std::string appSecret, int timeoutSeconds)
    : graphUrl_(std::move(graphUrl)),
      appId_(std::move(appId)),
      appSecret_(std::move(appSecret)),
      timeoutSeconds_(timeoutSeconds) {
  while (!graphUrl_.empty() && graphUrl_.back() == '/') graphUrl_.pop_back();
}

// The timeout becomes one absolute deadline, so the two Graph calls share it instead of getting a
// full timeout each.
VerifyOutcome FacebookTokenVerifier::Verify(const std::string& accessToken) {
  return Verify(accessToken, std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds_));
}

// Two calls in order: the token check decides the sign-in, and only after it passes is the name
// fetched.
VerifyOutcome FacebookTokenVerifier::Verify(const std::string& accessToken, Deadline deadline) {
  if (appId_.empty() || appSecret_.empty()) return {std::nullopt, "Facebook sign-in is not configured"};
  if (accessToken.empty() || accessToken.size() > 4096) return {std::nullopt, "malformed token"};
  // Both values go into a query string, so characters such as '&' or '+' must be escaped or they
  // would change the parameters. The app credential is joined with '|' first and then escaped as
  // one value.
  std::string token = httplib::detail::encode_query_param(accessToken);
  std::string app = httplib::detail::encode_query_param(appId_ + "|" + appSecret_);
  auto left = TimeLeft(deadline);
  if (!left) return {std::nullopt, "the Graph endpoint did not answer in time"};
  FetchResult check = HttpGet(graphUrl_, "/debug_token?input_token=" + token + "&access_token=" + app, *left);
  if (check.status == 0) return {std::nullopt, "Graph endpoint unreachable"};
  VerifyOutcome outcome = ReadFacebookTokenCheck(check.status, check.body, appId_);
  // A refused token ends here with its reason, before a second request is spent on it.
  if (!outcome.identity) return outcome;
  // The name is only shown: without time left for it the player signs in without one.
  left = TimeLeft(deadline);
  FetchResult me = left ? HttpGet(graphUrl_, "/me?fields=name&access_token=" + token, *left) : FetchResult{};
  outcome.identity->displayName = ReadFacebookName(me.status, me.body);
  return outcome;
}

// Reads the inspection answer without any network call. Parsing does not throw: a body that is not
// JSON gives a value that is no object, so `field` finds no "data" in it and the token is refused.
VerifyOutcome ReadFacebookTokenCheck(int status, std::string_view body, const std::string& appId) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  auto field = [](const nlohmann::json& object, const char* name) -> const nlohmann::json* {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
  };
  const nlohmann::json* data = field(j, "data");
  if (status != 200 || !data || !data->is_object())
    return {std::nullopt, "token refused by the Graph endpoint"};
  const nlohmann::json* valid = field(*data, "is_valid");
  // Only a JSON boolean true passes; the text "true" or the number 1 is refused.
  if (!valid || !valid->is_boolean() || !valid->get<bool>()) return {std::nullopt, "token is not valid"};
  // Graph ids are texts of digits; some answers give them as numbers.
  auto text = [](const nlohmann::json* v) {
    if (v && v->is_string()) return v->get<std::string>();
    if (v && v->is_number_integer()) return std::to_string(v->get<int64_t>());
    // A missing field and one of another type both read as empty text.
    return std::string();
  };
  // The empty check matters: a missing app_id reads as "", which would equal an unset `appId`.
  if (text(field(*data, "app_id")) != appId || appId.empty())
    return {std::nullopt, "token belongs to another app"};
  std::string id = text(field(*data, "user_id"));
  std::string userId = "f-" + id;
  // The id is tested on its own because "f-" is never empty, even when no user was named.
  if (id.empty() || !IsValidUserId(userId)) return {std::nullopt, "token names no user"};
  return {VerifiedIdentity{userId, ""}, ""};
}

std::string ReadFacebookName(int status, std::string_view body) {
  if (status != 200) return {};
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object()) return {};
  auto name = j.find("name");
  // The type test must come first, since get_ref throws on a value that is not a string.
  if (name == j.end() || !name->is_string() || !IsValidUtf8(name->get_ref<const std::string&>()))
    return {};
  return std::string(Utf8Prefix(name->get_ref<const std::string&>(), kMaxTextBytes));
}

}  // namespace server
