// The page's browser sign-in: none yet. The desktop's flow needs a loopback listener for the
// provider's redirect, which a page cannot open; the page signs in with the local account.
#include "platform/log.h"
#include "platform/oauth.h"

namespace platform {

std::unique_ptr<SignInProvider> MakeBrowserSignIn(OAuthSettings settings, HttpClient&, MainThreadQueue&, BrowserOpener) {
  LogWarning(settings.name + " sign-in is not available in the page yet; the account stays on this device.");
  return nullptr;
}

}  // namespace platform
