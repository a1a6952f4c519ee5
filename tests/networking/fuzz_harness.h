// A MessageDispatcher with handlers shaped like the game's traffic, and the checks that
// both fuzzers (the libFuzzer target and the seeded loop in the test suite) apply to every
// input: nothing crashes, a handled message re-encodes to exactly its own bytes (or, for a
// widened int16, to bytes that read back the same), and a message the dispatcher rejects
// before its handler never reaches the handler.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/networking.h"

namespace platform::fuzz {

enum : MessageType {
  kScript = 1,    // self-describing: [op][value] pairs covering every reader
  kJoin = 2,      // the join request: templateId (packed int16) + player name (<= 32 bytes)
  kList = 3,      // a replicated list's full form: u16 count + (objId, targetId, vec3) items
  kPose = 4,      // object id + quantised position + two angles + float time
  kPrefix = 5,    // AllowTrailing: reads one u8, may leave the rest
  kWide = 200,    // two-byte header: one packed value
};

inline const glm::vec3 kPoseMin{-512.0f, -64.0f, -512.0f};
inline const glm::vec3 kPoseMax{512.0f, 64.0f, 512.0f};
inline constexpr int kScriptOps = 12;
inline constexpr uint16_t kMaxListItems = 256;

class Harness {
 public:
  // `config` is the dispatcher's; the budget should be generous unless budgets are the point.
  explicit Harness(const DispatcherConfig& config);

  // Runs one message; false when a check failed, with the reason in failure().
  bool Run(ConnectionId from, std::span<const uint8_t> message, double now);
  const std::string& failure() const { return failure_; }
  MessageDispatcher& dispatcher() { return dispatcher_; }
  uint64_t kicks() const { return kicks_; }
  uint64_t handlerCalls() const { return calls_; }
  DispatchResult lastResult() const { return lastResult_; }

 private:
  void ReadScript(NetReader& r);
  void ReadJoin(NetReader& r);
  void ReadList(NetReader& r);
  void ReadPose(NetReader& r);

  MessageDispatcher dispatcher_;
  NetWriter reencoded_;  // what the last handler rebuilt from the values it read
  MessageType lastType_ = 0;
  DispatchResult lastResult_ = DispatchResult::Handled;
  uint64_t calls_ = 0;
  uint64_t kicks_ = 0;
  std::string failure_;
};

// Appends a random, well-formed message of one of the harness types.
void WriteRandomMessage(std::mt19937_64& rng, NetWriter& out);
// Applies 1-4 random edits: bit flips, byte changes, truncation, insertion, deletion.
void Mutate(std::mt19937_64& rng, std::vector<uint8_t>& bytes);

}  // namespace platform::fuzz
