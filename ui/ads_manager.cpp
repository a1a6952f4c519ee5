/*
 * Gates advertisements: each call to ShowAd either hands one to the AdService, whose callback ends
 * in HandleResult, or adds to the counter that raises the next chance.
 */
#include "ui/ads_manager.h"

#include <algorithm>

#include "match/game_manager.h"

namespace tanks {

using namespace platform;

AdsManager* AdsManager::GetInstance(const World& world) { return world.Instance<AdsManager>(); }

void AdsManager::Awake() {
  inCharge_ = world().ClaimInstance(this, InstancePolicy::FirstWins);
  if (!inCharge_) return;
  // The handler captures this, so OnDestroy has to remove it before the component goes away.
  sceneLoaded_ = world().sceneLoaded().Add([this](int) {
    counter_ = 0;
    adShown_ = false;
  });
}

void AdsManager::OnDestroy() {
  if (!inCharge_) return;
  world().sceneLoaded().Remove(sceneLoaded_);
  world().ReleaseInstance(this);
}

// A counter of 2 gives 0.4; from 5 on the clamp holds it at 1.
double AdsManager::ShowProbability() const { return std::clamp(counter_ * 0.2, 0.0, 1.0); }

bool AdsManager::shouldShowAd() { return world().random().Value() <= ShowProbability(); }

bool AdsManager::ShowAd(bool force) {
  // The host check and the state come before the draw, so a host never spends one.
  const bool wants = force || (!GameManager::isMaster(world()) && !adShown_ && shouldShowAd());
  AdService* service = world().Instance<AdService>();
  if (wants && service && service->IsReady()) {
    // Set before Show, so a result delivered inside that call is not overwritten afterwards.
    showing_ = true;
    service->Show([self = ComponentRef(*this)](AdResult result) {
      if (AdsManager* gate = self.get()) gate->HandleResult(result);
    });
    return true;
  }
  if (wants && force) return false;
  ++counter_;
  return false;
}

void AdsManager::HandleResult(AdResult result) {
  showing_ = false;
  // Other results leave adShown_ unset, so a later chance in the same scene can still show one.
  if (result == AdResult::Skipped || result == AdResult::Finished) adShown_ = true;
  adResultEvent_.Raise(result);
}

}  // namespace tanks
