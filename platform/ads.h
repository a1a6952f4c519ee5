// Advertising: a full-screen advertisement service with a readiness test and a show call
// that reports how the advertisement ended.
//
// Ownership: the program creates one service and keeps it for the World's life (World
// instance slot). Threading: main thread only; the result handler runs on the main thread,
// exactly once per Show that was accepted (IsReady was true), never from inside Show.
// Call order: IsReady(), then Show(); a Show while one is on screen, or while not ready,
// reports Failed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

enum class AdResult : int32_t { Failed = 0, Skipped = 1, Finished = 2 };

class AdService {
 public:
  using ResultHandler = std::function<void(AdResult)>;
  virtual ~AdService() = default;
  // An advertisement of the default placement can be shown now.
  virtual bool IsReady() const = 0;
  virtual void Show(ResultHandler done) = 0;
};

// The service of headless runs and builds without advertisements: never ready. A Show
// (against the call order) reports Failed on the next drain of `post`.
std::unique_ptr<AdService> MakeNoAdService(std::function<void(std::function<void()>)> post);

}  // namespace platform
