/*
 * Passes each Show's Failed result to the caller's post function, which decides when the handler
 * runs.
 */
#include "platform/ads.h"

namespace platform {
namespace {

class NoAdService final : public AdService {
 public:
  explicit NoAdService(std::function<void(std::function<void()>)> post) : post_(std::move(post)) {}
  bool IsReady() const override { return false; }
  void Show(ResultHandler done) override {
    // With an empty handler or an empty post nothing happens; calling an empty std::function would
    // throw.
    if (done && post_) post_([done] { done(AdResult::Failed); });
  }

 private:
  std::function<void(std::function<void()>)> post_;
};

}  // namespace

std::unique_ptr<AdService> MakeNoAdService(std::function<void(std::function<void()>)> post) {
  return std::make_unique<NoAdService>(std::move(post));
}

}  // namespace platform
