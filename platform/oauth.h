// Browser sign-in: OAuth 2.0 for installed applications. The player signs in on the identity
// provider's page in the system browser, which sends the answer back to this program through
// a loopback redirect (http://127.0.0.1:<free port>/); the program then exchanges the one-time
// code for the token at the provider's token endpoint.
//
// Each sign-in makes a fresh PKCE proof key (S256) and a fresh state value. The redirect
// listener binds 127.0.0.1 only, refuses any answer whose state differs (and keeps waiting),
// takes exactly one code and stops listening, so a code is exchanged once at most. The
// client secret, the code, the proof key and the tokens are never logged.
// Ownership: the program keeps the provider for the World's life; the HttpClient and the
// queue must outlive it. Destroying the provider stops its listener; a pending sign-in's
// handler is then never called.
// Threading: SignIn on the main thread; the listener has a thread of its own and every
// completion is posted to the main thread. Errors: a faulted ProviderResult with the reason.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/auth.h"
#include "platform/engine/main_thread_queue.h"
#include "platform/http.h"

namespace platform {

struct OAuthSettings {
  std::string name;                   // the provider, for log lines ("Google")
  std::string authorizationEndpoint;  // the sign-in page
  std::string tokenEndpoint;          // where the code is exchanged (POST, form-encoded)
  std::string clientId;
  std::string clientSecret;           // sent with the exchange when set; never logged
  std::string scope;                  // as the provider wants it ("openid email profile")
  std::string tokenField;             // the field of the exchange's answer kept as the token
  double timeoutSeconds = 300.0;      // the player's time to finish on the provider's page
};

// Opens `url` in the system browser; false when it cannot (OpenUrl by default).
using BrowserOpener = std::function<bool(const std::string& url)>;

std::unique_ptr<SignInProvider> MakeBrowserSignIn(OAuthSettings settings, HttpClient& http, MainThreadQueue& mainThread,
                                                  BrowserOpener open = {});

// The S256 challenge of a PKCE proof key: base64url(SHA-256(verifier)), without padding.
std::string PkceChallenge(std::string_view verifier);
// `text` with every byte but letters, digits and "-._~" percent-encoded.
std::string UrlEncode(std::string_view text);

}  // namespace platform
