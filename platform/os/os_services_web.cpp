// The page's operating-system services: addresses open in a new browser tab, and another
// application is launched through an Android intent address, which Android's browser turns
// into the application itself or, when it is not installed, its store page.
#include <emscripten/emscripten.h>

#include <string>

#include "platform/log.h"
#include "platform/os.h"

namespace platform {
namespace {

// Package ids are dotted names of letters, digits and underscores ("com.moltrane").
bool IsPackageId(std::string_view id) {
  if (id.empty() || id.size() > 255 || id.front() == '.' || id.back() == '.') return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// "noopener": the new tab gets no handle on the game's page.
EM_JS(int, tanks_open_tab, (const char* url), {
  var opened = window.open(UTF8ToString(url), "_blank", "noopener");
  return opened === null ? 0 : 1;
});

EM_JS(int, tanks_is_android, (), { return /Android/i.test(navigator.userAgent) ? 1 : 0; });

// The page itself goes to the address (as a link in it would), which Android hands on.
EM_JS(void, tanks_go_to, (const char* url), { window.open(UTF8ToString(url), "_self"); });

}  // namespace

bool OpenUrl(std::string_view url) {
  if (!IsOpenableUrl(url)) {
    LogWarning("Refused to open an address that is not a plain web address.");
    return false;
  }
  // A browser that blocks the new tab (a pop-up blocker) returns no window; the tab may still
  // open once the player allows it, so this is reported but not a failure of the call.
  if (!tanks_open_tab(std::string(url).c_str())) LogInfo("The browser did not open a new tab for " + std::string(url) + ".");
  return true;
}

bool LaunchApplication(std::string_view packageId) {
  // Only Android knows intent addresses; elsewhere the caller opens the store page itself.
  if (!IsPackageId(packageId) || !tanks_is_android()) return false;
  const std::string id(packageId);
  const std::string store = "https://play.google.com/store/apps/details?id=" + id;
  std::string fallback;
  for (char c : store) {
    // The fallback rides inside the intent address: percent-encode what would end its field.
    if (c == ':' || c == '/' || c == '?' || c == '=' || c == '&' || c == ';' || c == '#') {
      static const char* kHex = "0123456789ABCDEF";
      fallback += '%';
      fallback += kHex[(c >> 4) & 0xF];
      fallback += kHex[c & 0xF];
    } else {
      fallback += c;
    }
  }
  tanks_go_to(("intent://#Intent;package=" + id + ";S.browser_fallback_url=" + fallback + ";end").c_str());
  return true;
}

}  // namespace platform
