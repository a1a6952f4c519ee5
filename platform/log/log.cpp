/*
 * Routes each message to one process-wide sink, or to a coloured stderr logger when no sink is
 * set. Log and SetLogSink share one mutex, so a sink runs under that lock and cannot be swapped
 * out in mid-call. LogCapture builds on this: it installs a sink that stores lines under its own
 * mutex, and puts the previous sink back when destroyed.
 */
#include "platform/log.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace platform {
namespace {

std::mutex& SinkMutex() {
  static std::mutex m;
  return m;
}

LogSink& CurrentSink() {
  static LogSink sink;
  return sink;
}

// Standard error, so that a program's own output on standard output (a result line) stays
// apart from the log.
spdlog::logger& StderrLogger() {
  static std::shared_ptr<spdlog::logger> logger = spdlog::stderr_color_mt("tanks");
  return *logger;
}

void DefaultSink(LogLevel level, std::string_view message) {
  switch (level) {
    // The message is passed as an argument, so braces inside it are not read as format fields.
    case LogLevel::Info: StderrLogger().info("{}", message); break;
    case LogLevel::Warning: StderrLogger().warn("{}", message); break;
    case LogLevel::Error: StderrLogger().error("{}", message); break;
  }
}

}  // namespace

void Log(LogLevel level, std::string_view message) {
  std::lock_guard lock(SinkMutex());
  // The sink runs with this non-recursive mutex held, so a sink that calls Log or SetLogSink would
  // deadlock.
  if (CurrentSink()) {
    CurrentSink()(level, message);
  } else {
    DefaultSink(level, message);
  }
}

void LogInfo(std::string_view message) { Log(LogLevel::Info, message); }
void LogWarning(std::string_view message) { Log(LogLevel::Warning, message); }
void LogError(std::string_view message) { Log(LogLevel::Error, message); }

void LogToDefaultSink(LogLevel level, std::string_view message) { DefaultSink(level, message); }

LogSink SetLogSink(LogSink sink) {
  std::lock_guard lock(SinkMutex());
  LogSink previous = std::move(CurrentSink());
  CurrentSink() = std::move(sink);
  return previous;
}

LogCapture::LogCapture(bool echo) {
  previous_ = SetLogSink([this, echo](LogLevel level, std::string_view text) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back({level, std::string(text)});
    }
    // Echoes through DefaultSink because Log would lock the sink mutex this thread already holds.
    if (echo) DefaultSink(level, text);
  });
}

// Nested captures must end in reverse order, since each one reinstalls the sink it found.
LogCapture::~LogCapture() { SetLogSink(std::move(previous_)); }

std::vector<LogCapture::Line> LogCapture::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool LogCapture::Contains(std::string_view text) const { return Count(text) > 0; }

bool LogCapture::Contains(LogLevel level, std::string_view text) const {
  std::lock_guard lock(mutex_);
  for (const Line& line : lines_) {
    if (line.level == level && line.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// Counts matching lines, not occurrences: "a" in the single line "aaa" gives 1. An empty text
// matches every line.
int LogCapture::Count(std::string_view text) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const Line& line : lines_) {
    if (line.text.find(text) != std::string::npos) ++n;
  }
  return n;
}

void LogCapture::Clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace platform
