// Logging: the one sink for every message of the game and its platform layers.
//
// Three levels (info, warning, error). Messages go to the installed sink; the default sink
// writes through spdlog to standard error. Tests install a capturing sink (LogCapture) and
// read the lines back. Messages are whole lines without a trailing newline.
//
// Threading: Log* may be called from any thread; the sink is called under a lock, one
// message at a time. Installing a sink is meant for start-up and tests (main thread).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class LogLevel { Info, Warning, Error };

using LogSink = std::function<void(LogLevel, std::string_view)>;

void LogInfo(std::string_view message);
void LogWarning(std::string_view message);
void LogError(std::string_view message);
void Log(LogLevel level, std::string_view message);

// Writes to the default sink (standard error) whichever sink is set: for a sink that counts
// or filters lines and passes them on. Call it only from inside a sink.
void LogToDefaultSink(LogLevel level, std::string_view message);

// Replaces the sink; returns the previous one. An empty sink restores the default.
LogSink SetLogSink(LogSink sink);

// Collects every line logged while it lives (and still forwards nothing to the default sink
// unless `echo` is set). Used by tests to check the exact texts the game logs.
class LogCapture {
 public:
  struct Line {
    LogLevel level;
    std::string text;
  };

  explicit LogCapture(bool echo = false);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> Lines() const;
  // True when some line of that level (any level when omitted) contains `text`.
  bool Contains(std::string_view text) const;
  bool Contains(LogLevel level, std::string_view text) const;
  int Count(std::string_view text) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  LogSink previous_;
};

}  // namespace platform
