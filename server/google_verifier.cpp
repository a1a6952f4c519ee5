// Google ID tokens: the signature through cjose, the claims by hand (cjose checks no claims).
#include <cjose/cjose.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "server/http_fetch.h"
#include "server/identity.h"
#include "server/cloud_path.h"

namespace server {

// Owns one imported key and releases it when destroyed. It is shared through shared_ptr and must
// not be copied, since two copies would release the same jwk.
struct GoogleTokenVerifier::Key {
  std::string kid;
  cjose_jwk_t* jwk = nullptr;
  ~Key() {
    if (jwk) cjose_jwk_release(jwk);
  }
};

namespace {

// Releases the parsed token on each return path of Verify, including the early refusals.
struct JwsHolder {
  cjose_jws_t* jws = nullptr;
  ~JwsHolder() {
    if (jws) cjose_jws_release(jws);
  }
};

// How long the key set may be used, from its Cache-Control header: "public, max-age=19800,
// must-revalidate" gives 19800, as atoi stops at the comma. A missing, zero or unreadable age
// gives one hour.
int MaxAgeSeconds(const std::string& cacheControl) {
  size_t at = cacheControl.find("max-age=");
  if (at == std::string::npos) return 3600;
  int age = std::atoi(cacheControl.c_str() + at + 8);
  return age > 0 ? age : 3600;
}

// The audience may be one text or an array of them; in an array one exact match is enough, and
// entries of other types are passed over.
bool AudienceMatches(const nlohmann::json& aud, const std::string& clientId) {
  if (aud.is_string()) return aud.get<std::string>() == clientId;
  if (aud.is_array())
    for (const auto& a : aud)
      if (a.is_string() && a.get<std::string>() == clientId) return true;
  return false;
}

}  // namespace

GoogleTokenVerifier::GoogleTokenVerifier(std::string clientId, std::string keySetUrl,
                                         std::string issuers, int timeoutSeconds, int graceSeconds)
    : clientId_(std::move(clientId)),
      keySetUrl_(std::move(keySetUrl)),
      timeoutSeconds_(timeoutSeconds),
      graceSeconds_(graceSeconds) {
  // Splits the comma-separated issuers, skipping empty pieces: "a,,b" gives "a" and "b". Spaces
  // are not trimmed, so they would become part of the name compared later.
  size_t start = 0;
  while (start <= issuers.size()) {
    size_t comma = issuers.find(',', start);
    std::string one = issuers.substr(start, comma == std::string::npos ? comma : comma - start);
    if (!one.empty()) issuers_.push_back(one);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

GoogleTokenVerifier::~GoogleTokenVerifier() = default;

// Below 50 ms the time counts as used up, so callers do not start a request with 49 ms left.
std::optional<std::chrono::milliseconds> TimeLeft(Deadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left < std::chrono::milliseconds(50)) return std::nullopt;
  return left;
}

// Replaces the key set, or returns false and leaves `keys_` and `trustedUntil_` as they were. It
// changes shared state without locking, so the caller must hold `mutex_`, as FindKey does.
bool GoogleTokenVerifier::Refresh(Deadline deadline) {
  auto left = TimeLeft(deadline);
  FetchResult r = left ? HttpGet(keySetUrl_, "", *left) : FetchResult{};
  fetchedAt_ = std::chrono::steady_clock::now();
  fetched_ = true;
  // A failed fetch keeps the keys we had and is tried again in 30 s, not at every sign-in.
  auto retryLater = [this] {
    expiresAt_ = fetchedAt_ + std::chrono::seconds(30);
    return false;
  };
  if (r.status != 200) return retryLater();
  auto set = nlohmann::json::parse(r.body, nullptr, false);
  // A missing "keys" is inserted as null by operator[] and so fails the array test like any other
  // wrong type.
  if (!set.is_object() || !set["keys"].is_array()) return retryLater();
  std::vector<std::shared_ptr<Key>> keys;
  for (const auto& k : set["keys"]) {
    // An entry without a usable id, of another key type or that cjose cannot import is skipped, so
    // one odd key does not discard the rest.
    if (!k.is_object() || !k.contains("kid") || !k["kid"].is_string()) continue;
    auto kty = k.find("kty");
    if (kty == k.end() || !kty->is_string() || kty->get_ref<const std::string&>() != "RSA") continue;
    std::string text = k.dump();
    cjose_err err;
    cjose_jwk_t* jwk = cjose_jwk_import(text.c_str(), text.size(), &err);
    if (!jwk) continue;
    auto key = std::make_shared<Key>();
    key->kid = k["kid"].get<std::string>();
    // From here the Key owns the jwk and its destructor releases it.
    key->jwk = jwk;
    keys.push_back(std::move(key));
  }
  keys_ = std::move(keys);
  const auto maxAge = std::chrono::seconds(MaxAgeSeconds(r.cacheControl));
  expiresAt_ = fetchedAt_ + maxAge;
  // Two limits: past `expiresAt_` a new fetch is tried, past `trustedUntil_` the old keys are
  // dropped. With a max-age of 3600 and a grace of 600, fetching resumes after 3600 s and the old
  // keys still serve until 4200 s.
  trustedUntil_ = expiresAt_ + std::chrono::seconds(graceSeconds_);
  return true;
}

std::shared_ptr<GoogleTokenVerifier::Key> GoogleTokenVerifier::FindKey(const std::string& kid,
                                                                       Deadline deadline) {
  // The lock is held during the fetch, so sign-ins arriving meanwhile wait and then find the new
  // set instead of each fetching it.
  std::lock_guard lock(mutex_);
  // Read once, before any refresh. A refresh below sets `fetchedAt_` later than this, so the 30 s
  // test further down cannot fetch a second time in the same call.
  auto now = std::chrono::steady_clock::now();
  if (!fetched_ || now >= expiresAt_) Refresh(deadline);
  if (!keys_.empty() && now >= trustedUntil_) {
    platform::LogWarning("tanks-server: the Google key set could not be fetched since its max-age "
                         "and grace ran out; its keys are no longer trusted");
    // A successful refresh has already moved `trustedUntil_` ahead, so this is reached only when
    // fetching kept failing.
    keys_.clear();
  }
  auto find = [&]() -> std::shared_ptr<Key> {
    for (const auto& k : keys_)
      if (k->kid == kid) return k;
    return nullptr;
  };
  if (auto k = find()) return k;
  // Google rotates its keys; a new key id may be newer than our copy of the set.
  if (now - fetchedAt_ >= std::chrono::seconds(30)) Refresh(deadline);
  // The shared_ptr keeps the key alive for the caller after the lock is gone, even if another
  // thread replaces the set.
  return find();
}

VerifyOutcome GoogleTokenVerifier::Verify(const std::string& idToken) {
  return Verify(idToken, std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds_));
}

// The order matters: the header only selects the key, and no claim is read until the signature has
// been verified with it.
VerifyOutcome GoogleTokenVerifier::Verify(const std::string& idToken, Deadline deadline) {
  if (clientId_.empty()) return {std::nullopt, "Google sign-in is not configured"};
  if (idToken.empty() || idToken.size() > 8192) return {std::nullopt, "malformed token"};
  cjose_err err;
  JwsHolder jws{cjose_jws_import(idToken.c_str(), idToken.size(), &err)};
  if (!jws.jws) return {std::nullopt, "malformed token"};
  cjose_header_t* header = cjose_jws_get_protected(jws.jws);
  const char* alg = header ? cjose_header_get(header, CJOSE_HDR_ALG, &err) : nullptr;
  const char* kid = header ? cjose_header_get(header, CJOSE_HDR_KID, &err) : nullptr;
  // The algorithm is fixed here because the header is written by whoever made the token and must
  // not choose how it is checked.
  if (!alg || std::string(alg) != "RS256") return {std::nullopt, "token is not RS256"};
  if (!kid) return {std::nullopt, "token names no key"};
  auto key = FindKey(kid, deadline);
  if (!key) return {std::nullopt, "token signed with an unknown key"};
  if (!cjose_jws_verify(jws.jws, key->jwk, &err)) return {std::nullopt, "bad signature"};
  // The bytes belong to the parsed token, so they may be used only while `jws` lives; the claims
  // are read before it is released on return.
  uint8_t* plain = nullptr;
  size_t plainLen = 0;
  if (!cjose_jws_get_plaintext(jws.jws, &plain, &plainLen, &err))
    return {std::nullopt, "malformed token"};
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return CheckGoogleClaims(std::string_view(reinterpret_cast<const char*>(plain), plainLen),
                           clientId_, issuers_, now);
}

// Needs claims whose signature was already verified. The time is a parameter, in seconds since the
// Unix epoch, and the function reads no clock or shared state.
VerifyOutcome CheckGoogleClaims(std::string_view claimsJson, const std::string& clientId,
                                const std::vector<std::string>& issuers, int64_t now) {
  auto claims = nlohmann::json::parse(claimsJson, nullptr, false);
  if (!claims.is_object()) return {std::nullopt, "malformed claims"};
  auto claim = [&](const char* name) -> const nlohmann::json* {
    auto it = claims.find(name);
    return it == claims.end() ? nullptr : &*it;
  };
  const nlohmann::json* iss = claim("iss");
  if (!iss || !iss->is_string()) return {std::nullopt, "wrong issuer"};
  bool issuerOk = false;
  // An empty issuer list leaves this false, so each token is then refused.
  for (const auto& i : issuers) issuerOk = issuerOk || i == iss->get_ref<const std::string&>();
  if (!issuerOk) return {std::nullopt, "wrong issuer"};
  const nlohmann::json* aud = claim("aud");
  if (!aud || !AudienceMatches(*aud, clientId)) return {std::nullopt, "wrong audience"};
  constexpr int64_t kSkew = 60;  // clocks of Google and ours may differ a little
  const nlohmann::json* exp = claim("exp");
  // With exp 1000 the token passes at 1059 (999 is below 1000) and is refused at 1060. A missing
  // exp is refused too.
  if (!exp || !exp->is_number() || exp->get<double>() <= static_cast<double>(now - kSkew))
    return {std::nullopt, "token expired"};
  // The issue time is optional, but when present it must be a number at most 60 s ahead: at 1000,
  // 1060 passes and 1061 does not.
  if (const nlohmann::json* iat = claim("iat")) {
    if (!iat->is_number()) return {std::nullopt, "malformed issue time"};
    if (iat->get<double>() > static_cast<double>(now + kSkew))
      return {std::nullopt, "token issued in the future"};
  }
  const nlohmann::json* sub = claim("sub");
  if (!sub || !sub->is_string()) return {std::nullopt, "bad subject"};
  // The prefix keeps these ids apart from the Facebook ones, which start with "f-". The bare
  // subject is tested for emptiness because the prefixed id never is empty.
  std::string userId = "g-" + sub->get<std::string>();
  if (sub->get_ref<const std::string&>().empty() || !IsValidUserId(userId))
    return {std::nullopt, "bad subject"};
  // The name is only shown: one of another type counts as none.
  const nlohmann::json* name = claim("name");
  std::string displayName;
  if (name && name->is_string() && IsValidUtf8(name->get_ref<const std::string&>()))
    displayName = Utf8Prefix(name->get_ref<const std::string&>(), kMaxTextBytes);
  return {VerifiedIdentity{userId, displayName}, ""};
}

}  // namespace server
