// The house advertisement: the game's own full-screen card for the maker's sister
// application, drawn with the widget model (so the window draws it like any menu). It is
// always ready. The card can be skipped after kSkipDelay seconds (result Skipped) and ends by
// itself after kLength seconds (Finished); a card removed by anything else (the World going
// away) reports Failed. Real time is used, so a paused game does not hold the card.
// The service belongs to the program and must outlive its World's objects. Main thread only.
#pragma once

#include <string_view>

#include "platform/ads.h"
#include "platform/engine.h"
#include "platform/ui.h"

namespace tanks {

// Runs the card on screen; created by HouseAdService::Show.
class HouseAdCard : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "HouseAdCard";
  static constexpr std::string_view kObjectName = "HouseAd";
  static constexpr double kSkipDelay = 5.0;  // seconds before the skip button appears
  static constexpr double kLength = 15.0;    // seconds the card stays at most

  template <class B>
  static void Describe(B& t) {
    t.Message("Skip", &HouseAdCard::Skip);
  }

  platform::AdService::ResultHandler done;
  platform::Object* skipButton = nullptr;
  platform::Text* countdown = nullptr;

  // Skipped, once the skip button shows.
  void Skip();
  void Update() override;
  void OnDestroy() override;

 private:
  friend class HouseAdService;
  void End(platform::AdResult result);
  double shownAt_ = 0.0;
};

class HouseAdService : public platform::AdService {
 public:
  explicit HouseAdService(platform::World& world) : world_(world) {}
  bool IsReady() const override;
  void Show(ResultHandler done) override;

 private:
  platform::World& world_;
};

}  // namespace tanks
