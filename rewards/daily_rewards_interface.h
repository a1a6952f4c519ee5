// DailyRewardsInterface: the calendar screen, on the object of its DailyRewards. One
// DailyRewardUI per day shows the day, its reward and whether it is claimed, claimable now or
// still to come; the claim button takes today's reward, the status text counts down to the
// next one, and the list scrolls to the day that matters. When the world clock cannot be
// reached the screen says so and nothing can be claimed. The menu opens and closes it with
// "OpenCalendar" and "CloseCalendar". Main thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/engine.h"
#include "platform/ui.h"
#include "rewards/reward.h"

namespace tanks {

class DailyRewards;

enum class DailyRewardState : int32_t { UNCLAIMED_AVAILABLE = 0, UNCLAIMED_UNAVAILABLE = 1, CLAIMED = 2 };

class DailyRewardUI : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "DailyRewardUI";
  bool showRewardName = true;
  platform::Text* textDay = nullptr;
  platform::Text* textReward = nullptr;
  platform::Image* imageRewardBackground = nullptr;
  platform::Image* imageReward = nullptr;
  platform::Color colorClaim{0.35f, 0.75f, 0.35f, 1.f};
  platform::Color colorUnclaimed{0.3f, 0.3f, 0.3f, 1.f};
  int32_t day = 0;
  Reward reward;
  DailyRewardState state = DailyRewardState::UNCLAIMED_UNAVAILABLE;

  template <class B>
  static void Describe(B& t) {
    t.Field("showRewardName", &DailyRewardUI::showRewardName)
        .Field("textDay", &DailyRewardUI::textDay)
        .Field("textReward", &DailyRewardUI::textReward)
        .Field("imageRewardBackground", &DailyRewardUI::imageRewardBackground)
        .Field("imageReward", &DailyRewardUI::imageReward)
        .Field("colorClaim", &DailyRewardUI::colorClaim);
  }
  void Awake() override;
  void Initialize();
  void Refresh();

 private:
  void RememberUnclaimedColor();
  bool unclaimedRemembered_ = false;
};

class DailyRewardsInterface : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "DailyRewardsInterface";

  // --- scene data
  platform::Window* canvas = nullptr;
  const platform::Template* dailyRewardTemplate = nullptr;
  bool isDebug = false;
  bool showOnInitialize = true;
  platform::Window* panelDebug = nullptr;
  platform::Button* buttonAdvanceDay = nullptr;
  platform::Button* buttonAdvanceHour = nullptr;
  platform::Button* buttonReset = nullptr;
  platform::Button* buttonReloadScene = nullptr;
  platform::Window* panelReward = nullptr;
  platform::Text* textReward = nullptr;
  platform::Button* buttonCloseReward = nullptr;
  platform::Image* imageReward = nullptr;
  platform::Button* buttonClaim = nullptr;
  platform::Button* buttonClose = nullptr;
  platform::Button* buttonCloseWindow = nullptr;
  platform::Text* textTimeDue = nullptr;
  platform::Object* dailyRewardsGroup = nullptr;
  platform::ScrollArea* scrollRect = nullptr;

  // --- state
  bool readyToClaim = false;
  float verticalScroll = 0.f;  // where SnapToReward put the list: entry index / entries
  std::vector<DailyRewardUI*> dailyRewardsUI;
  DailyRewards* dailyRewards = nullptr;

  template <class B>
  static void Describe(B& t) {
    t.Field("canvas", &DailyRewardsInterface::canvas)
        .Field("dailyRewardTemplate", &DailyRewardsInterface::dailyRewardTemplate)
        .Field("isDebug", &DailyRewardsInterface::isDebug)
        .Field("showOnInitialize", &DailyRewardsInterface::showOnInitialize)
        .Field("panelDebug", &DailyRewardsInterface::panelDebug)
        .Field("buttonAdvanceDay", &DailyRewardsInterface::buttonAdvanceDay)
        .Field("buttonAdvanceHour", &DailyRewardsInterface::buttonAdvanceHour)
        .Field("buttonReset", &DailyRewardsInterface::buttonReset)
        .Field("buttonReloadScene", &DailyRewardsInterface::buttonReloadScene)
        .Field("panelReward", &DailyRewardsInterface::panelReward)
        .Field("textReward", &DailyRewardsInterface::textReward)
        .Field("buttonCloseReward", &DailyRewardsInterface::buttonCloseReward)
        .Field("imageReward", &DailyRewardsInterface::imageReward)
        .Field("buttonClaim", &DailyRewardsInterface::buttonClaim)
        .Field("buttonClose", &DailyRewardsInterface::buttonClose)
        .Field("buttonCloseWindow", &DailyRewardsInterface::buttonCloseWindow)
        .Field("textTimeDue", &DailyRewardsInterface::textTimeDue)
        .Field("dailyRewardsGroup", &DailyRewardsInterface::dailyRewardsGroup)
        .Field("scrollRect", &DailyRewardsInterface::scrollRect);
    t.Message("OpenCalendar", &DailyRewardsInterface::Open).Message("CloseCalendar", &DailyRewardsInterface::Close);
  }

  void UpdateUI();
  void SnapToReward();
  void CheckTimeDifference();
  void OnClaimPrize(int day);
  void OnInitialize(bool error, const std::string& errorMessage);
  void Claim();
  void Open();
  void Close();

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Start() override;

 private:
  platform::Routine EveryFrame();
  platform::SubscriptionId claimSub_ = 0, initializeSub_ = 0;
  bool started_ = false, pendingInitialize_ = false;
};

}  // namespace tanks
