/*
 * Connects the recharge timer to its screen. Awake finds the timer on the same object, OnEnable
 * subscribes to its events, and Start builds the reward list and wires the buttons. When the timer
 * reports that it is ready, a routine ticks it and redraws the countdown every frame until a claim
 * opens. A press of the claim button leads through PressClaim to ClaimReward, either directly or
 * by way of the list. From there the claim goes to the account server or is stored locally, and
 * both routes end in ShowClaimed.
 */
#include "rewards/timed_rewards_interface.h"

#include "platform/audio.h"
#include "platform/database.h"
#include "platform/log.h"
#include "rewards/timed_rewards.h"

namespace tanks {

void TimedRewardUI::Initialize() {
  if (textUnit) textUnit->SetText(reward.unit);
  // An amount below 1 leaves the text as the template has it, so a reward of 0 shows its unit
  // without a number.
  if (textReward && reward.reward >= 1) textReward->SetText(std::to_string(reward.reward));
  if (imageReward) imageReward->color = reward.sprite;
}

void TimedRewardsInterface::Awake() {
  if (canvas) canvas->Hide();
  if (panelDebug && !isDebug) panelDebug->Hide();
  timedRewards = object().GetComponent<TimedRewards>();
}

// Relies on the lookup in Awake. The sign-in event is raised once per wait, so a wait that began
// before this subscription is caught up from the `signInNeeded` flag.
void TimedRewardsInterface::OnEnable() {
  if (!timedRewards) return;
  canClaimSub_ = timedRewards->onCanClaim.Add([this] { OnCanClaim(); });
  signInSub_ = timedRewards->onSignInNeeded.Add([this] { ShowSignInNeeded(); });
  if (timedRewards->signInNeeded) ShowSignInNeeded();
  initializeSub_ = timedRewards->onInitialize.Add([this](bool error, std::string message) { OnInitialize(error, message); });
}

// Signed out, the screen says what is missing rather than that it waits for the clock.
void TimedRewardsInterface::ShowSignInNeeded() {
  if (textInfo) textInfo->SetText(std::string(kSignInNeeded));
  if (buttonClaim) buttonClaim->interactable = false;
}

void TimedRewardsInterface::OnDisable() {
  if (!timedRewards) return;
  timedRewards->onCanClaim.Remove(canClaimSub_);
  timedRewards->onInitialize.Remove(initializeSub_);
  timedRewards->onSignInNeeded.Remove(signInSub_);
  canClaimSub_ = initializeSub_ = signInSub_ = 0;
}

// The follower's callback holds `this`, so it has to end with the screen. The timer's events are
// dropped separately, in OnDisable.
void TimedRewardsInterface::OnDestroy() {
  signIn_.Stop();
}

void TimedRewardsInterface::AuthStateChanged() {
  auto* auth = world().Instance<platform::AuthService>();
  std::optional<platform::AuthUser> user = auth ? auth->currentUser() : std::nullopt;
  if (!user) return;
  signedInUser = user;
  platform::LogInfo("Signed in " + user->userId);
}

// Our buttons live in this screen's own tree, so their subscriptions end with it.
void TimedRewardsInterface::Connect(platform::Button* button, std::function<void()> action) {
  if (button) button->onClick.Add(std::move(action));
}

void TimedRewardsInterface::Start() {
  platform::LogInfo("Setting up the authentication of the recharge screen.");
  signIn_.Start(world(), [this] { AuthStateChanged(); });
  // Picks up an account that is signed in already, without waiting for a change of state.
  AuthStateChanged();
  // The list is built for two or more rewards; a single one is claimed without a choice. Each
  // button keeps its reward's position `i`, so a skipped entry does not shift the indexes of the
  // others, though `rewardsUI` then holds fewer entries than `rewards`.
  if (timedRewards && timedRewards->rewards.size() >= 2 && rewardTemplate) {
    for (int i = 0; i < static_cast<int>(timedRewards->rewards.size()); ++i) {
      platform::Object* entry = world().Instantiate(*rewardTemplate, rewardsGroup ? rewardsGroup : &object());
      if (!entry) continue;
      entry->SetLocalScale({1.f, 1.f, entry->localScale().z});
      auto* ui = entry->GetComponentInChildren<TimedRewardUI>(true);
      if (!ui) continue;
      if (ui->button) ui->button->onClick.Add(OnClickReward(i));
      ui->reward = timedRewards->rewards[i];
      ui->Initialize();
      rewardsUI.push_back(ui);
    }
  }
  if (buttonClaim) buttonClaim->interactable = false;
  if (panelAvailableRewards) panelAvailableRewards->Hide();
  // PressClaim switched the claim button off before it showed the list, so closing the list
  // without a choice has to switch it on again.
  Connect(buttonCloseAvailable, [this] {
    if (panelAvailableRewards) panelAvailableRewards->Hide();
    if (buttonClaim) buttonClaim->interactable = true;
  });
  Connect(buttonClaim, [this] { PressClaim(); });
  Connect(buttonCloseReward, [this] {
    if (panelAvailableRewards) panelAvailableRewards->Hide();
    if (panelReward) panelReward->Hide();
  });
  Connect(buttonReset, [this] {
    if (timedRewards) timedRewards->Reset();
    if (buttonClaim) buttonClaim->interactable = true;
  });
  Connect(buttonReloadScene, [this] { world().LoadScene(world().activeScene()); });
}

void TimedRewardsInterface::PressClaim() {
  if (!timedRewards) return;
  // Switched off before anything is claimed, so a second press cannot send another claim while the
  // first awaits its answer. ClaimReward sets it back from `canClaim` when the claim is refused.
  if (buttonClaim) buttonClaim->interactable = false;
  int count = static_cast<int>(timedRewards->rewards.size());
  if (count == 1) {
    ClaimReward(0);
  } else if (timedRewards->isRewardRandom && count > 1) {
    ClaimReward(world().random().Range(0, count));
  } else if (panelAvailableRewards) {
    panelAvailableRewards->Show();
  }
}

std::function<void()> TimedRewardsInterface::OnClickReward(int index) {
  return [this, index] {
    if (panelAvailableRewards) panelAvailableRewards->Hide();
    ClaimReward(index);
  };
}

void TimedRewardsInterface::OnCanClaim() {
  // The button's object may itself be inactive, and then `interactable` alone would not bring it
  // up.
  if (buttonClaim) {
    buttonClaim->interactable = true;
    if (!buttonClaim->object().activeSelf()) buttonClaim->object().SetActive(true);
  }
  if (textInfo) textInfo->SetText("Recharge");
}

void TimedRewardsInterface::OnInitialize(bool error, const std::string& errorMessage) {
  if (error) {
    // The player is told why there is no recharge; the claim stays closed for this run.
    if (textInfo) textInfo->SetText(std::string(kNoWorldClock));
    if (buttonClaim) buttonClaim->interactable = false;
    return;
  }
  if (showOnInitialize && canvas) canvas->Show();
  StartRoutine(EveryFrame());
}

platform::Routine TimedRewardsInterface::EveryFrame() {
  for (;;) {
    co_await platform::NextFrame{};
    if (!timedRewards) co_return;
    // The timer moves on before the text is drawn, so the screen shows this frame's remaining
    // time. The routine ends when there is no timer.
    timedRewards->TickTime();
    UpdateTextInfo();
  }
}

void TimedRewardsInterface::UpdateTextInfo() {
  // Writes only while time remains. At zero the text is left alone, so the "Recharge" set by
  // OnCanClaim is not overwritten on the next frame.
  if (timedRewards && textInfo && timedRewards->timer.ticks > 0) textInfo->SetText(timedRewards->GetFormattedTime());
}

void TimedRewardsInterface::ClaimReward(int index) {
  if (!timedRewards || !timedRewards->GetReward(index)) return;
  if (timedRewards->ClaimsOnServer()) {
    // The answer comes later, when the screen may be gone, so the callback holds a ComponentRef
    // and checks it instead of capturing `this`. This route returns before the battle count is
    // written below, because the server runs the recharge itself.
    bool asked = timedRewards->ClaimOnServer(index, [self = platform::ComponentRef(*this), index](bool claimed) {
      TimedRewardsInterface* screen = self.get();
      if (!screen) return;
      if (claimed) {
        screen->ShowClaimed(index);
      } else if (screen->buttonClaim && screen->timedRewards) {
        screen->buttonClaim->interactable = screen->timedRewards->canClaim;
      }
    });
    if (!asked && buttonClaim) buttonClaim->interactable = timedRewards->canClaim;
    return;
  }
  if (!timedRewards->ClaimReward(index)) {
    if (buttonClaim) buttonClaim->interactable = timedRewards->canClaim;
    return;
  }
  ShowClaimed(index);
  const platform::AuthUser* user = signedInUser ? &*signedInUser
                                   : timedRewards->signedInUser ? &*timedRewards->signedInUser : nullptr;
  // The count is set, not added to: a player with 3 battles left has 10 afterwards, not 13.
  if (auto* db = world().Instance<platform::Database>(); db && user) {
    db->Write(BattlePath(user->userId), static_cast<std::int64_t>(TimedRewards::kRechargedBattles));
  }
}

void TimedRewardsInterface::ShowClaimed(int index) {
  const Reward* claimed = timedRewards ? timedRewards->GetReward(index) : nullptr;
  if (!claimed) return;
  const Reward& reward = *claimed;
  if (panelReward) panelReward->Show();
  if (imageRewardMessage) imageRewardMessage->color = reward.sprite;
  if (textReward) {
    // A reward of 0 with the unit "Battles" reads "Battles Recharged!"; from 1 up the message
    // names the amount.
    textReward->SetText(reward.reward >= 1 ? "You got " + reward.AmountText() + "!"
                                           : reward.unit + " Recharged!");
  }
  playRecharge();
}

void TimedRewardsInterface::playRecharge() {
  platform::Object* sound = world().CreateObject("RechargeSound");
  auto* source = sound->AddComponent<platform::SoundSource>();
  source->clip = platform::FindAudioClip(Recharge);
  source->volume = 1.f;
  source->Play();
}

void TimedRewardsInterface::Open() {
  if (canvas) canvas->Show();
}

void TimedRewardsInterface::Close() {
  if (canvas) canvas->Hide();
}

}  // namespace tanks
