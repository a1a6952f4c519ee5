// RewardOutbox: the match rewards this device has earned and the player database has not yet
// acknowledged. A reward is written to the preference store (flushed at once) before it is
// sent, with the match token of its battle as its key, and leaves it only when the database
// answers: stored, stored already (a resend whose first answer was lost; the key lets it count
// once), or refused. One that meets no answer stays and is sent again: at the next start,
// after every sign-in, and while the run goes on, every few seconds (2 s, doubling to 60 s)
// until the database is back. So a reward is applied exactly once, however the run ends.
//
// Kept under the preference "PendingRewards", one reward a line: user id, token, amount.
// Lives with the World (created on first use); main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/database.h"
#include "platform/engine.h"

namespace tanks {

class RewardOutbox : public platform::WorldSystem {
 public:
  static constexpr std::string_view kPendingKey = "PendingRewards";
  static constexpr double kFirstRetrySeconds = 2.0;
  static constexpr double kLastRetrySeconds = 60.0;

  struct Pending {
    std::string userId;
    std::string token;  // the match token, or a key of this device's own when none was spent
    int32_t reward = 0;
  };

  explicit RewardOutbox(platform::World& world);
  // The World's outbox, created on first use (it then reads what an earlier run left).
  static RewardOutbox& Of(platform::World& world);

  // Keeps `reward` on the device and sends it.
  void Add(Pending reward);
  // Sends every kept reward of the signed-in account that is not on its way already.
  void SendPending();
  const std::vector<Pending>& pending() const { return pending_; }

  void OnFrameEnd() override;

 private:
  void Load();
  void Save();
  void Send(const Pending& reward);
  void OnAnswer(const std::string& token, const platform::DataResult& answer);
  void Forget(const std::string& token);

  platform::World& world_;
  std::vector<Pending> pending_;
  std::set<std::string> inFlight_;
  std::string signedIn_;  // the account seen signed in at the last frame
  using Clock = std::chrono::steady_clock;
  Clock::time_point retryAt_{};
  double backoff_ = kFirstRetrySeconds;
};

}  // namespace tanks
