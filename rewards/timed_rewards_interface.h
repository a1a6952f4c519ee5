// TimedRewardsInterface: the recharge screen, on the object of its TimedRewards. It shows the
// countdown, then "Recharge" and an interactable claim button; a claim shows the reward
// message, sets the player's battle count to 10 and plays the recharge sound. With several
// rewards the claim button opens a list to choose from (or picks one at random).
// When the world clock cannot be reached the screen says so and the claim stays closed.
// TimedRewardUI is one entry of that list. The screen opens on its own once the timer is
// ready when `showOnInitialize` is set; the menu opens and closes it with "OpenRecharge" and
// "CloseRecharge". Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/auth.h"
#include "platform/engine.h"
#include "platform/ui.h"
#include "rewards/reward.h"

namespace tanks {

class TimedRewards;

class TimedRewardUI : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "TimedRewardUI";
  platform::Text* textReward = nullptr;
  platform::Text* textUnit = nullptr;
  platform::Image* imageReward = nullptr;
  platform::Button* button = nullptr;
  Reward reward;

  template <class B>
  static void Describe(B& t) {
    t.Field("textReward", &TimedRewardUI::textReward)
        .Field("textUnit", &TimedRewardUI::textUnit)
        .Field("imageReward", &TimedRewardUI::imageReward)
        .Field("button", &TimedRewardUI::button);
  }
  void Initialize();
};

class TimedRewardsInterface : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "TimedRewardsInterface";
  static constexpr std::string_view kNoWorldClock = "The world clock cannot be reached.";
  static constexpr std::string_view kSignInNeeded = "Sign in to recharge your battles.";

  // --- scene data
  platform::Window* canvas = nullptr;
  bool isDebug = false;
  bool showOnInitialize = true;
  platform::Window* panelDebug = nullptr;
  platform::Button* buttonReset = nullptr;        // optional
  platform::Button* buttonReloadScene = nullptr;  // optional
  platform::Button* buttonClaim = nullptr;
  platform::Text* textInfo = nullptr;
  platform::Window* panelReward = nullptr;
  platform::Text* textReward = nullptr;
  platform::Button* buttonCloseReward = nullptr;
  platform::Image* imageRewardMessage = nullptr;
  platform::Window* panelAvailableRewards = nullptr;
  const platform::Template* rewardTemplate = nullptr;
  platform::Button* buttonCloseAvailable = nullptr;
  platform::Object* rewardsGroup = nullptr;
  platform::ScrollArea* scrollRect = nullptr;
  std::string Recharge = "recharge";  // clip name

  // --- state
  TimedRewards* timedRewards = nullptr;
  std::optional<platform::AuthUser> signedInUser;
  std::vector<TimedRewardUI*> rewardsUI;

  template <class B>
  static void Describe(B& t) {
    t.Field("canvas", &TimedRewardsInterface::canvas)
        .Field("isDebug", &TimedRewardsInterface::isDebug)
        .Field("showOnInitialize", &TimedRewardsInterface::showOnInitialize)
        .Field("panelDebug", &TimedRewardsInterface::panelDebug)
        .Field("buttonReset", &TimedRewardsInterface::buttonReset)
        .Field("buttonReloadScene", &TimedRewardsInterface::buttonReloadScene)
        .Field("buttonClaim", &TimedRewardsInterface::buttonClaim)
        .Field("textInfo", &TimedRewardsInterface::textInfo)
        .Field("panelReward", &TimedRewardsInterface::panelReward)
        .Field("textReward", &TimedRewardsInterface::textReward)
        .Field("buttonCloseReward", &TimedRewardsInterface::buttonCloseReward)
        .Field("imageRewardMessage", &TimedRewardsInterface::imageRewardMessage)
        .Field("panelAvailableRewards", &TimedRewardsInterface::panelAvailableRewards)
        .Field("rewardTemplate", &TimedRewardsInterface::rewardTemplate)
        .Field("buttonCloseAvailable", &TimedRewardsInterface::buttonCloseAvailable)
        .Field("rewardsGroup", &TimedRewardsInterface::rewardsGroup)
        .Field("scrollRect", &TimedRewardsInterface::scrollRect)
        .Field("Recharge", &TimedRewardsInterface::Recharge);
    t.Message("OpenRecharge", &TimedRewardsInterface::Open).Message("CloseRecharge", &TimedRewardsInterface::Close);
  }

  // Claim, message, battle count, sound. Nothing happens while no claim is open.
  void ClaimReward(int index);
  // The message and sound of a granted claim.
  void ShowClaimed(int index);
  std::function<void()> OnClickReward(int index);
  void OnCanClaim();
  void OnInitialize(bool error, const std::string& errorMessage);
  void UpdateTextInfo();
  void playRecharge();
  void AuthStateChanged();
  void PressClaim();
  void Open();
  void Close();

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Start() override;
  void OnDestroy() override;

 private:
  platform::Routine EveryFrame();
  void Connect(platform::Button* button, std::function<void()> action);

  platform::SubscriptionId canClaimSub_ = 0, initializeSub_ = 0, signInSub_ = 0;
  platform::SignInFollower signIn_;
  void ShowSignInNeeded();
};

}  // namespace tanks
