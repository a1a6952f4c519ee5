/*
 * Builds one entry per reward of the calendar and keeps the entries, buttons and status text in
 * step with the state DailyRewards holds. Start makes the entries and connects the buttons,
 * OnInitialize begins the frame loop, and each frame advances the calendar's clock before checking
 * the countdown. UpdateUI turns the calendar's days into entry states and sets readyToClaim, which
 * stops the countdown while a day is open. Initialisation may be reported before Start has run, so
 * started_ and pendingInitialize_ let the two come in either order.
 */
#include "rewards/daily_rewards_interface.h"

#include <cstdio>

#include "rewards/daily_rewards.h"

namespace tanks {

void DailyRewardUI::Awake() { RememberUnclaimedColor(); }

// The entry's own colour, from before Initialize gives imageReward the reward's sprite: an
// entry made under a hidden screen wakes only when the screen is first shown, after its
// Initialize, and would otherwise take the medal's colour for the tiles of days to come.
void DailyRewardUI::RememberUnclaimedColor() {
  // The flag makes the first call win, be it from Awake or Initialize. Without an image nothing is
  // remembered and colorUnclaimed keeps its default.
  if (unclaimedRemembered_ || !imageReward) return;
  unclaimedRemembered_ = true;
  colorUnclaimed = imageReward->color;
}

void DailyRewardUI::Initialize() {
  RememberUnclaimedColor();
  if (textDay) textDay->SetText("Day " + std::to_string(day));
  if (textReward) {
    // With the unit "Medals", an amount of 5 reads "5 Medals", or just "5" when showRewardName is
    // off.
    if (reward.reward >= 1) {
      textReward->SetText(showRewardName ? reward.AmountText() : std::to_string(reward.reward));
    } else {
      textReward->SetText(reward.unit);
    }
  }
  if (imageReward) imageReward->color = reward.sprite;
}

void DailyRewardUI::Refresh() {
  if (!imageRewardBackground) return;
  // Claimed and claimable days share colorClaim; only days still to come take the remembered
  // colour.
  imageRewardBackground->color = state == DailyRewardState::UNCLAIMED_UNAVAILABLE ? colorUnclaimed : colorClaim;
}

// The screen starts hidden and OnInitialize decides whether to show it. If the object has no
// DailyRewards the pointer stays null, and OnEnable and Start then connect nothing.
void DailyRewardsInterface::Awake() {
  if (canvas) canvas->Hide();
  dailyRewards = object().GetComponent<DailyRewards>();
}

// Subscribing here, not in Start, also catches an onInitialize raised before the entries exist.
void DailyRewardsInterface::OnEnable() {
  if (!dailyRewards) return;
  claimSub_ = dailyRewards->onClaimPrize.Add([this](int day) { OnClaimPrize(day); });
  initializeSub_ = dailyRewards->onInitialize.Add([this](bool error, std::string message) { OnInitialize(error, message); });
}

void DailyRewardsInterface::OnDisable() {
  if (!dailyRewards) return;
  dailyRewards->onClaimPrize.Remove(claimSub_);
  dailyRewards->onInitialize.Remove(initializeSub_);
  claimSub_ = initializeSub_ = 0;
}

void DailyRewardsInterface::Start() {
  // Returning here leaves the buttons unconnected, so their handlers can use dailyRewards without
  // a null test.
  if (!dailyRewards) return;
  if (dailyRewardTemplate) {
    for (int d = 1; d <= static_cast<int>(dailyRewards->rewards.size()); ++d) {
      platform::Object* entry = world().Instantiate(*dailyRewardTemplate, dailyRewardsGroup ? dailyRewardsGroup : &object());
      auto* ui = entry ? entry->GetComponentInChildren<DailyRewardUI>(true) : nullptr;
      if (!ui) continue;
      entry->SetLocalScale({1.f, 1.f, entry->localScale().z});
      ui->day = d;
      ui->reward = dailyRewards->rewards[d - 1];
      ui->Initialize();
      dailyRewardsUI.push_back(ui);
    }
  }
  if (panelDebug) isDebug ? panelDebug->Show() : panelDebug->Hide();
  if (buttonClose) buttonClose->object().SetActive(false);
  // Our buttons live in this screen's own tree, so their subscriptions end with it.
  auto connect = [](platform::Button* b, std::function<void()> f) {
    if (b) b->onClick.Add(std::move(f));
  };
  connect(buttonClaim, [this] { Claim(); });
  connect(buttonCloseReward, [this] {
    if (panelReward) panelReward->Hide();
    if (canvas) dailyRewards->keepOpen ? canvas->Show() : canvas->Hide();
  });
  connect(buttonClose, [this] { Close(); });
  connect(buttonCloseWindow, [this] { Close(); });
  // The debug buttons only move debugTime; UpdateUI then makes CheckRewards look again at once.
  connect(buttonAdvanceDay, [this] {
    dailyRewards->debugTime = dailyRewards->debugTime + TimeSpan::FromHours(24);
    UpdateUI();
  });
  connect(buttonAdvanceHour, [this] {
    dailyRewards->debugTime = dailyRewards->debugTime + TimeSpan::FromHours(1);
    UpdateUI();
  });
  connect(buttonReset, [this] {
    dailyRewards->Reset();
    dailyRewards->debugTime = TimeSpan{};
    dailyRewards->lastRewardTime = DateTime::MinValue();
    // CheckTimeDifference does nothing while readyToClaim is set, so clearing it lets the next
    // frame work out the state again.
    readyToClaim = false;
  });
  connect(buttonReloadScene, [this] { world().LoadScene(world().activeScene()); });
  UpdateUI();
  // Must be set before the call below, or OnInitialize would only mark itself pending again. Only
  // a success is ever held back, hence the fixed arguments.
  started_ = true;
  if (pendingInitialize_) OnInitialize(false, "");
}

void DailyRewardsInterface::Claim() {
  if (!dailyRewards) return;
  dailyRewards->ClaimPrize();
  // UpdateUI sets this afresh from what CheckRewards finds after the claim.
  readyToClaim = false;
  UpdateUI();
}

void DailyRewardsInterface::UpdateUI() {
  if (!dailyRewards) return;
  dailyRewards->CheckRewards();
  bool anyAvailable = false;
  for (DailyRewardUI* ui : dailyRewardsUI) {
    // Tested before the claimed days, so a day that is open again wins: with availableReward 1 and
    // lastReward 7, day 1 is claimable and days 2 to 7 show as claimed. An availableReward of 0
    // matches no entry, as days start at 1.
    if (ui->day == dailyRewards->availableReward) {
      ui->state = DailyRewardState::UNCLAIMED_AVAILABLE;
      anyAvailable = true;
    } else if (ui->day <= dailyRewards->lastReward) {
      ui->state = DailyRewardState::CLAIMED;
    } else {
      ui->state = DailyRewardState::UNCLAIMED_UNAVAILABLE;
    }
    ui->Refresh();
  }
  if (buttonClaim) buttonClaim->object().SetActive(anyAvailable);
  if (buttonClose) buttonClose->object().SetActive(!anyAvailable);
  if (anyAvailable) {
    SnapToReward();
    if (textTimeDue) textTimeDue->SetText("You can claim your reward!");
  }
  readyToClaim = anyAvailable;
}

void DailyRewardsInterface::SnapToReward() {
  if (!dailyRewards || dailyRewardsUI.empty()) return;
  // The last claimed day, counted from 1, is also the index of the day after it: lastReward 3
  // gives index 3, which is day 4. After the last day of 7 the index is held at 6.
  int index = dailyRewards->lastReward;
  if (index > static_cast<int>(dailyRewardsUI.size()) - 1) index = static_cast<int>(dailyRewardsUI.size()) - 1;
  platform::Object& entry = dailyRewardsUI[index]->object();
  platform::Object* content = entry.parent();
  int sibling = index, children = static_cast<int>(dailyRewardsUI.size());
  if (content) {
    children = static_cast<int>(content->children().size());
    // The group may hold children other than the days, so the entry's real place is looked up.
    // With one child ahead of 7 days, day 4 is at place 4 of 8, a scroll of 0.5, or 400 down a
    // content height of 800.
    for (int i = 0; i < children; ++i) {
      if (content->children()[i] == &entry) sibling = i;
    }
  }
  verticalScroll = children > 0 ? static_cast<float>(sibling) / static_cast<float>(children) : 0.f;
  if (scrollRect) scrollRect->SetOffset({0.f, verticalScroll * scrollRect->contentSize.y});
}

void DailyRewardsInterface::CheckTimeDifference() {
  if (readyToClaim || !dailyRewards) return;
  TimeSpan left = dailyRewards->GetTimeDifference();
  if (left.ticks > 0) {
    // Whole seconds, rounded down: 3661.9 s reads 01:01:01. Hours do not roll over into days, so
    // 25 hours reads 25:00:00.
    int64_t total = left.ticks / TimeSpan::kTicksPerSecond;
    char text[96];
    std::snprintf(text, sizeof text, "Come back in %02lld:%02d:%02d for your next reward",
                  static_cast<long long>(total / 3600), static_cast<int>(total / 60 % 60), static_cast<int>(total % 60));
    if (textTimeDue) textTimeDue->SetText(text);
  } else {
    // UpdateUI overwrites this with whether an entry is really available; if none is, the next
    // frame checks again.
    readyToClaim = true;
    UpdateUI();
    SnapToReward();
  }
}

// Fills the prize panel from the claimed day's reward; a day without a reward leaves the panel as
// it was.
void DailyRewardsInterface::OnClaimPrize(int day) {
  const Reward* reward = dailyRewards ? dailyRewards->GetReward(day) : nullptr;
  if (!reward) return;
  if (panelReward) panelReward->Show();
  if (imageReward) imageReward->color = reward->sprite;
  if (textReward) {
    textReward->SetText(reward->reward >= 1 ? "You got " + reward->AmountText() + "!"
                                            : "You got " + reward->unit + "!");
  }
}

void DailyRewardsInterface::OnInitialize(bool error, const std::string& errorMessage) {
  // Handled ahead of the started_ test, since the message needs no entries. The frame loop is not
  // started, so this screen does not count down.
  if (error) {
    if (textTimeDue) textTimeDue->SetText("The world clock cannot be reached.");
    if (buttonClaim) buttonClaim->object().SetActive(false);
    return;
  }
  if (!started_) {
    // The calendar was ready before the days were built: finish once they are.
    pendingInitialize_ = true;
    return;
  }
  pendingInitialize_ = false;
  UpdateUI();
  // Without keepOpen the screen opens by itself only when there is something to claim.
  if (showOnInitialize && canvas && (dailyRewards->keepOpen || dailyRewards->availableReward > 0)) canvas->Show();
  SnapToReward();
  CheckTimeDifference();
  StartRoutine(EveryFrame());
}

// This loop is what moves the calendar's time on. TickTime comes first so that the countdown is
// worked out from this frame's `now`.
platform::Routine DailyRewardsInterface::EveryFrame() {
  for (;;) {
    co_await platform::NextFrame{};
    dailyRewards->TickTime();
    CheckTimeDifference();
  }
}

void DailyRewardsInterface::Open() {
  if (canvas) canvas->Show();
}

void DailyRewardsInterface::Close() {
  if (canvas) canvas->Hide();
}

}  // namespace tanks
