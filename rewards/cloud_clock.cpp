#include "rewards/cloud_clock.h"

#include <cstdio>

#include "platform/json.h"
#include "platform/log.h"

namespace tanks {

// `out` is reset only after the text has parsed, so a failed call leaves it untouched. An object
// with none of these keys still returns true, so the caller has to check for an empty date-time.
bool CloudClockResult::FromJson(std::string_view json, CloudClockResult& out) {
  platform::JsonDocument doc;
  if (!doc.Parse(json) || !doc.IsObject()) return false;
  out = CloudClockResult{};
  auto text = [&](const char* key, std::string& field) {
    if (auto v = doc.GetString(key)) field = *v;
  };
  text("datetime", out.datetime);
  text("currentDateTime", out.currentDateTime);
  text("utcOffset", out.utcOffset);
  text("dayOfTheWeek", out.dayOfTheWeek);
  text("timeZoneName", out.timeZoneName);
  if (auto v = doc.GetNumber("currentFileTime")) out.currentFileTime = *v;
  text("ordinalDate", out.ordinalDate);
  text("serviceResponse", out.serviceResponse);
  return true;
}

CloudClockBuilder& CloudClockBuilder::Of(platform::World& world) {
  if (CloudClockBuilder* b = world.Instance<CloudClockBuilder>()) return *b;
  // The constructor is private, which rules out std::make_unique, hence the plain new inside the
  // unique_ptr.
  auto* b = static_cast<CloudClockBuilder*>(world.OwnSystem(std::unique_ptr<CloudClockBuilder>(new CloudClockBuilder(world))));
  world.ClaimInstance(b, platform::InstancePolicy::FirstWins);
  return *b;
}

platform::HttpClient* CloudClockBuilder::Http() { return http_ ? http_ : world_.Instance<platform::HttpClient>(); }

void CloudClockBuilder::InitializeCloudClock(const std::vector<CloudClock>& cloudClockList, int maxRetries) {
  if (currentState != State::NotInitialized) return;
  currentState = State::Initializing;
  sources_ = sourcesOverride.empty() ? cloudClockList : sourcesOverride;
  maxRetries_ = maxRetries < 1 ? 1 : maxRetries;
  source_ = 0;
  if (!Http() || disabled) {
    // Only a World set up without the program's services (a test of something else) has no
    // client: it stays quiet and simply never has a world time.
    errorMessage = disabled ? "This program keeps no battle recharge." : "No HTTP client.";
    currentState = State::FailedToInitialize;
    return;
  }
  if (sources_.empty()) {
    errorMessage = "No world-time source is configured.";
    platform::LogError("Error Loading Cloud Clock: " + errorMessage);
    currentState = State::FailedToInitialize;
    return;
  }
  connectionRetries = 0;
  TrySource();
}

void CloudClockBuilder::TrySource() {
  const CloudClock& source = sources_[source_];
  Http()->Get(source.url, source.timeoutSeconds, [this](const platform::HttpResponse& r) { OnAnswer(r); });
}

void CloudClockBuilder::OnAnswer(const platform::HttpResponse& response) {
  if (currentState != State::Initializing) return;
  if (!response.ok()) return FailRequest(response.error);
  const CloudClock& source = sources_[source_];
  CloudClockResult result;
  if (!CloudClockResult::FromJson(response.body, result)) return FailRequest("The answer is not a JSON object.");
  const std::string& text = result.currentDateTime.empty() ? result.datetime : result.currentDateTime;
  if (text.empty()) return FailRequest("The answer holds no date-time.");
  std::optional<DateTime> parsed = ParseExact(text, source.timeFormat);
  if (!parsed) return FailRequest("The date-time '" + text + "' is not in the format " + source.timeFormat + ".");
  // The device clock's second of the minute is added, as the game has always done.
  cloudClockDate = *parsed + TimeSpan::FromSeconds(ToLocal(deviceClock()).second);
  LocalDateTime l = ToLocal(cloudClockDate);
  char line[64];
  std::snprintf(line, sizeof line, "%04d/%02d/%02d %02d:%02d:%02d", l.year, l.month, l.day, l.hour, l.minute, l.second);
  platform::LogInfo(std::string("Time Cloud Clock: ") + line);
  // Set after cloudClockDate, so whoever sees Initialized finds the date in place. errorMessage
  // may still hold an earlier failed try, so success is judged by the state.
  currentState = State::Initialized;
}

// A request that brought no usable time: retried at once until the source has had its
// `maxRetries` requests. A device without internet meets this at every start, and the player
// can do nothing about it: the failures are told once, at info, when every source failed
// (a source that answers in the end makes them moot).
void CloudClockBuilder::FailRequest(const std::string& error) {
  ++connectionRetries;
  errorMessage = error;
  if (connectionRetries < maxRetries_) return TrySource();
  SourceFailed();
}

void CloudClockBuilder::SourceFailed() {
  failures_ += (failures_.empty() ? "" : "; ") + sources_[source_].url + " Error:" + errorMessage + " (" +
               std::to_string(connectionRetries) + (connectionRetries == 1 ? " try)" : " tries)");
  if (++source_ >= sources_.size()) {
    platform::LogInfo("Error Loading Cloud Clock: " + failures_);
    currentState = State::FailedToInitialize;
    return;
  }
  connectionRetries = 0;
  TrySource();
}

}  // namespace tanks
