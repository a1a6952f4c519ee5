// tanks-headless: the game loop with no window, GL or audio device linked in: dedicated
// hosts, scripted matches, tests and benchmarks. Same options as `tanks`; it is always headless.
#include <cstdio>

#include "app/game_loop.h"
#include "app/options.h"

int main(int argc, char** argv) {
  tanks::Options options;
  if (auto error = tanks::ParseOptions({argv + 1, argv + argc}, options)) {
    std::fprintf(stderr, "tanks-headless: %s\n", error->c_str());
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
  if (!options.screenshot.empty()) {
    std::fputs("tanks-headless: has no window to take a screenshot of: use tanks --screenshot\n", stderr);
    return 2;
  }
  options.headless = true;
  tanks::StopOnSignals();
  return tanks::RunGame(options, nullptr);
}
