// A World with the account services of the embedded default (a SQLite player database, the
// local account, preferences in a scratch folder) and a world-time server on 127.0.0.1 whose
// answers the test sets, in the public service's format.
#pragma once

#include <httplib.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/auth.h"
#include "platform/database.h"
#include "platform/engine.h"
#include "platform/http.h"
#include "platform/preferences.h"
#include "rewards/cloud_clock.h"
#include "rewards/date_time.h"

namespace rewards_test {

using namespace tanks;
namespace fs = std::filesystem;

// Sets the device's time zone (a POSIX TZ rule, no tz database needed) for the test's life.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* rule) {
    const char* old = getenv("TZ");
    if (old) old_ = old;
    hadOld_ = old != nullptr;
    setenv("TZ", rule, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (hadOld_) setenv("TZ", old_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool hadOld_ = false;
};

// The instant of a UTC wall time.
inline DateTime Utc(int y, int mo, int d, int h, int mi, double s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  return DateTime{static_cast<int64_t>(timegm(&tm)) * TimeSpan::kTicksPerSecond} + TimeSpan::FromSeconds(s);
}

// "yyyy-MM-ddTHH:mm:ss.ffffff+hh:mm" of `instant` as a clock at `offsetMinutes` shows it.
inline std::string ServiceText(DateTime instant, int offsetMinutes) {
  int64_t local = instant.ticks + int64_t(offsetMinutes) * 60 * TimeSpan::kTicksPerSecond;
  std::time_t sec = static_cast<std::time_t>(local / TimeSpan::kTicksPerSecond);
  int64_t micros = (local % TimeSpan::kTicksPerSecond) / 10;
  std::tm tm{};
  gmtime_r(&sec, &tm);
  int a = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld%c%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros), offsetMinutes < 0 ? '-' : '+',
                a / 60, a % 60);
  return text;
}

inline std::string ServiceJson(const std::string& dateTime) {
  return R"({"$id":"1","currentDateTime":")" + dateTime + R"(","utcOffset":"-05:00:00","isDayLightSavingsTime":false,)" +
         R"("dayOfTheWeek":"Monday","timeZoneName":"Eastern Standard Time","currentFileTime":134000000000000000,)" +
         R"("ordinalDate":"2026-005","serviceResponse":null})";
}

// Answers GET /api/timezone/EST (and /other/...) with whatever `answer` returns; counts requests.
class TimeServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    double delaySeconds = 0;  // a slow source
  };

  TimeServer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Answer a;
      {
        std::lock_guard lock(mutex_);
        ++requests_[req.path];
        a = answer_(req.path);
      }
      if (a.delaySeconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(a.delaySeconds));
      res.status = a.status;
      res.set_content(a.body, "application/json");
    };
    server_.Get(R"(/.*)", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~TimeServer() {
    server_.stop();
    thread_.join();
  }

  std::string Url(const std::string& path = "/api/timezone/EST") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void Respond(std::function<Answer(const std::string& path)> answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  // Every path answers the world time `instant` in `offsetMinutes`.
  void AnswerTime(DateTime instant, int offsetMinutes) {
    std::string body = ServiceJson(ServiceText(instant, offsetMinutes));
    Respond([body](const std::string&) { return Answer{200, body}; });
  }
  int Requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return requests_[path];
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::function<Answer(const std::string&)> answer_ = [](const std::string&) { return TimeServer::Answer{404, ""}; };
  std::map<std::string, int> requests_;
};

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tanks-rewards-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct RewardsWorld {
  TempFolder folder;
  platform::PreferenceStore prefs{folder.path() / "preferences.json"};
  std::unique_ptr<platform::AuthService> auth = platform::MakeLocalAuth("device-1", "Ann");
  platform::World world;
  std::unique_ptr<platform::Database> db = platform::OpenSqliteDatabase(folder.path() / "players.db", world.mainThread());
  std::unique_ptr<platform::HttpClient> http = std::make_unique<platform::HttpClient>(world.mainThread());
  TimeServer server;
  DateTime deviceNow = Utc(2026, 1, 5, 12, 0, 0);  // second 0: nothing added to the world time

  explicit RewardsWorld(std::shared_ptr<const platform::Content> content = nullptr) : world(std::move(content)) {
    world.ClaimInstance(&prefs, platform::InstancePolicy::FirstWins);
    world.ClaimInstance(auth.get(), platform::InstancePolicy::FirstWins);
    world.ClaimInstance(db.get(), platform::InstancePolicy::FirstWins);
    CloudClockBuilder& builder = CloudClockBuilder::Of(world);
    builder.UseHttpClient(*http);
    builder.deviceClock = [this] { return deviceNow; };
  }
  ~RewardsWorld() {
    // Components still reach the services while they go (the menu stops its listeners).
    std::vector<platform::Object*> roots = world.roots();
    for (platform::Object* root : roots) world.Destroy(root);
    http.reset();
    db->WaitIdle();
    world.mainThread().Drain();
  }

  std::string UserId() const { return auth->currentUser()->userId; }

  // One frame, then everything the background started is handed back before the next one, so
  // a run takes the same frames however fast the server answers.
  void Frame(double seconds = 1.0 / 60.0) {
    world.RunFrame(seconds);
    http->WaitIdle();
    db->WaitIdle();
  }
  bool RunUntil(const std::function<bool()>& condition, int maxFrames = 600) {
    for (int i = 0; i < maxFrames; ++i) {
      if (condition()) return true;
      Frame();
    }
    return condition();
  }

  void Write(const std::string& path, std::variant<std::int64_t, std::string> value) {
    db->Write(path, std::move(value));
    db->WaitIdle();
    world.mainThread().Drain();
  }
  platform::DataSnapshot Read(const std::string& path) {
    platform::DataSnapshot out;
    db->Read(path, [&](const platform::DataResult& r) { out = r.snapshot; });
    db->WaitIdle();
    world.mainThread().Drain();
    return out;
  }
};

}  // namespace rewards_test
