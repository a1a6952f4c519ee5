/*
 * Opens a web address by starting a helper program as a child process; success means the program
 * started, not that a page appeared.
 */
#include "platform/os.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/log.h"

extern char** environ;

namespace platform {

bool OpenUrl(std::string_view url) {
  if (!IsOpenableUrl(url)) {
    LogWarning("Refused to open an address that is not a plain web address.");
    return false;
  }
  const char* chosen = std::getenv("TANKS_URL_OPENER");
  // An empty variable counts as unset.
  std::string program = chosen && *chosen ? chosen : "xdg-open";
  std::string address(url);
  char* argv[] = {program.data(), address.data(), nullptr};
  pid_t child = 0;
  const int error = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
  if (error != 0) {
    LogWarning("Cannot start " + program + " to open " + address + ": " + std::strerror(error));
    return false;
  }
  // An exited child stays a zombie until it is waited for; the detached thread does that without
  // blocking the caller.
  std::thread([child] {
    int status = 0;
    // A signal can interrupt the wait, so EINTR retries.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

bool LaunchApplication(std::string_view) { return false; }

}  // namespace platform
