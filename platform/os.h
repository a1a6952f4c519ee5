// Operating-system services: opening a web or store address with the system's handler, and
// launching another installed application by its package id.
//
// Addresses are checked before anything runs: only http:// and https:// addresses of
// printable ASCII without spaces, quotes or backslashes are opened. The opener (xdg-open, or
// the program named by TANKS_URL_OPENER) is started with an argument vector, never through a
// shell, and not waited for; the child is reaped in the background.
// Threading: any thread. Errors: false with a logged reason; nothing throws.
#pragma once

#include <string_view>

namespace platform {

// True when `url` passes the check above.
bool IsOpenableUrl(std::string_view url);
// Starts the opener for `url`; false when the address is refused or the opener cannot start.
bool OpenUrl(std::string_view url);
// Launches the installed application `packageId`; false when there is none. The desktop has
// no package launcher, so this is always false there and callers fall back to its store page.
bool LaunchApplication(std::string_view packageId);

}  // namespace platform
