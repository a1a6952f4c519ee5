// AdsManager: the advertisement gate. It decides when a full-screen advertisement is shown
// at a local death or on the final menu of a match, and reports how it ended.
//
// Advertisements get likelier with every chance that passes without one (0.2 more each, so
// the first chance of a scene never shows one and the sixth always does), at most one
// finished or skipped advertisement is shown per scene, and the device hosting the match
// never shows one unless forced. Each scene load starts the count again.
// The first gate created is the one in charge (it lives under the persistent root); later
// ones, from reloads of the menu, do nothing. The service is the World's AdService; with
// none, nothing is ever ready. Main thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/ads.h"
#include "platform/engine.h"

namespace tanks {

class AdsManager : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "AdsManager";

  template <class B>
  static void Describe(B&) {}

  static AdsManager* GetInstance(const platform::World& world);

  // Shows an advertisement if the rule allows and one is ready; true when one is on screen
  // (its result then comes through adResultEvent). A chance that shows nothing counts as
  // passed, except a forced one whose advertisement was not ready.
  bool ShowAd(bool force);
  bool didShowAd() const { return adShown_; }
  // True from a ShowAd that put an advertisement on screen until its result came.
  bool adShowing() const { return showing_; }
  // The frequency rule: yes with probability ShowProbability().
  bool shouldShowAd();
  // counter x 0.2, limited to [0, 1].
  double ShowProbability() const;
  // Records a shown advertisement's end and raises adResultEvent.
  void HandleResult(platform::AdResult result);
  int32_t counter() const { return counter_; }

  platform::Event<platform::AdResult>& adResultEvent() { return adResultEvent_; }

  void Awake() override;
  void OnDestroy() override;

 private:
  bool inCharge_ = false;
  int32_t counter_ = 0;
  bool adShown_ = false;
  bool showing_ = false;
  platform::SubscriptionId sceneLoaded_ = 0;
  platform::Event<platform::AdResult> adResultEvent_;
};

}  // namespace tanks
