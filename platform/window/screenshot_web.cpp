// The page writes no screenshots: there is no file for the player to find, and the browser
// takes its own (its tests use the browser's).
#include "platform/log.h"
#include "platform/window.h"

namespace platform {

bool DesktopWindow::Screenshot(const std::filesystem::path&) const {
  LogWarning("Screenshot: the page keeps no screenshots; use the browser's.");
  return false;
}

}  // namespace platform
