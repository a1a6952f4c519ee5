// tanks: the game with its window. `--headless` (or a machine with no display) runs the same
// game loop without a window; `tanks-headless` is the build of that loop that links no
// window, GL or audio library at all, for servers and tests.
#include <cstdio>

#include "app/client_view.h"
#include "app/game_loop.h"
#include "app/options.h"

int main(int argc, char** argv) {
  tanks::Options options;
  if (auto error = tanks::ParseOptions({argv + 1, argv + argc}, options)) {
    std::fprintf(stderr, "tanks: %s\n", error->c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(tanks::UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::puts(tanks::VersionText().c_str());
    return 0;
  }
  tanks::StopOnSignals();
  if (options.headless) return tanks::RunGame(options, nullptr);

  if (!platform::DesktopWindow::DisplayAvailable()) {
    if (!options.screenshot.empty()) {
      std::fputs("tanks: --screenshot needs a display (for example: xvfb-run -a tanks --screenshot ...)\n", stderr);
      return 1;
    }
    std::puts("No display found: running the game headless (--headless).");
    std::fflush(stdout);  // before the game's log lines
    return tanks::RunGame(options, nullptr);
  }
  tanks::ClientView view(options);
  if (!view.Open()) {
    if (!options.screenshot.empty()) return 1;
    std::puts("The game window could not be opened (see the log above): running the game headless.");
    std::fflush(stdout);
    return tanks::RunGame(options, nullptr);
  }
  const int status = tanks::RunGame(options, &view);
  if (status == 0 && !options.screenshot.empty() && !view.screenshotWritten()) return 1;
  return status;
}
