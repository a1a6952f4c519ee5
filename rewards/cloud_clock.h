// The world clock: the time of day fetched from world-time web services, so the waits of the
// rewards are measured on a clock the player cannot set back or forward.
//
// CloudClock is one source (scene data of every timer); CloudClockResult is a source's JSON
// answer; CloudClockBuilder is the fetch and its state, one per World (one per application
// run), shared by every timer. The fetch runs at most once: the sources are asked in order,
// each up to `maxRetries` times, until one answers with a date-time in its format; when none
// does the state is FailedToInitialize for the rest of the run and no claim ever opens on a
// guessed time. The builder drives the requests from their completions, so a timer destroyed
// while it waits never leaves the state stuck at Initializing.
// Ownership: the World owns the builder (Of() creates it). Requests go through the World's
// HttpClient instance (the program provides it) or the one given to UseHttpClient; a World
// with neither (a test of something else) asks nothing and has no world time. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine.h"
#include "platform/http.h"
#include "rewards/date_time.h"

namespace tanks {

struct CloudClock {
  static constexpr std::string_view kDefaultUrl = "https://worldtimeapi.org/api/timezone/EST";
  static constexpr std::string_view kDefaultTimeFormat = "yyyy-MM-dd'T'HH:mm:ss.ffffffzzz";
  // tanks-server's world-time endpoint at its default address; same answer format.
  static constexpr std::string_view kTanksServerUrl = "http://127.0.0.1:8780/api/timezone/EST";

  std::string name = "World time";
  std::string url = std::string(kDefaultUrl);
  std::string timeFormat = std::string(kDefaultTimeFormat);
  float timeoutSeconds = 10.f;  // seconds per request; a slower answer counts as a failed request

  template <class B>
  static void Describe(B& t) {
    t.Field("name", &CloudClock::name)
        .Field("url", &CloudClock::url)
        .Field("timeFormat", &CloudClock::timeFormat)
        .Field("timeoutSeconds", &CloudClock::timeoutSeconds);
  }
};

// The public service's answer, read by key name; missing keys stay empty.
struct CloudClockResult {
  std::string datetime, currentDateTime, utcOffset, dayOfTheWeek, timeZoneName;
  double currentFileTime = 0.0;
  std::string ordinalDate, serviceResponse;

  // False when `json` is not a JSON object.
  static bool FromJson(std::string_view json, CloudClockResult& out);
};

class CloudClockBuilder : public platform::WorldSystem {
 public:
  enum class State { NotInitialized = 0, Initializing = 1, Initialized = 2, FailedToInitialize = 3 };

  // The World's builder, created on first use.
  static CloudClockBuilder& Of(platform::World& world);

  State currentState = State::NotInitialized;
  DateTime cloudClockDate;
  std::string errorMessage;
  int connectionRetries = 0;

  // The sources every timer of this run uses instead of its own list, when not empty (the
  // program's world-time setting).
  std::vector<CloudClock> sourcesOverride;
  // A program that spends no battles (a dedicated server) never asks for the world time: each
  // timer's fetch fails at once and quietly.
  bool disabled = false;
  // The device clock; the system clock unless a test sets another.
  std::function<DateTime()> deviceClock = [] { return DateTime::SystemNow(); };

  // Uses `client` (which must outlive the builder) instead of the World's.
  void UseHttpClient(platform::HttpClient& client) { http_ = &client; }

  // Starts the fetch when the state is NotInitialized; otherwise does nothing. The result is
  // in currentState once it is no longer Initializing.
  void InitializeCloudClock(const std::vector<CloudClock>& cloudClockList, int maxRetries);

 private:
  explicit CloudClockBuilder(platform::World& world) : world_(world) {}
  void TrySource();
  void OnAnswer(const platform::HttpResponse& response);
  void FailRequest(const std::string& error);
  void SourceFailed();
  platform::HttpClient* Http();

  platform::World& world_;
  platform::HttpClient* http_ = nullptr;
  std::vector<CloudClock> sources_;
  size_t source_ = 0;
  int maxRetries_ = 3;
  std::string failures_;  // each failed source and its last error, told once all have failed
};

}  // namespace tanks
