/*
 * Puts a card over the other canvases and reports through a handler how it ended. Show builds the
 * widgets under a new root and hands the handler to the card component, whose Update then reveals
 * the skip button and closes the card by elapsed time. Each path that reports takes the handler
 * out of done first, so it is not reported twice.
 */
#include "ui/house_ad.h"

#include <cmath>

namespace tanks {

using namespace platform;

namespace {

Object* Widget(World& world, Object* parent, const char* name, Vec2 at, Vec2 size) {
  Object* o = world.CreateObject(name, parent);
  o->SetPosition(Vec3(at.x, at.y, 0.f));
  auto* rect = o->AddComponent<RectTransform>();
  rect->size = size;
  return o;
}

Text* Label(World& world, Object* parent, const char* name, Vec2 at, Vec2 size, std::string text, float fontSize) {
  auto* label = Widget(world, parent, name, at, size)->AddComponent<Text>();
  label->text = std::move(text);
  label->fontSize = fontSize;
  return label;
}

}  // namespace

bool HouseAdService::IsReady() const { return world_.FindComponent<HouseAdCard>() == nullptr; }

void HouseAdService::Show(ResultHandler done) {
  if (!IsReady()) {
    // Posted, so that the caller is not called back while still inside Show.
    if (done) world_.mainThread().Post([done] { done(AdResult::Failed); });
    return;
  }
  Object* root = world_.CreateObject(std::string(HouseAdCard::kObjectName));
  root->MarkSurviveSceneLoads();
  auto* canvas = root->AddComponent<Canvas>();
  canvas->sortingOrder = 32000;  // above every menu, the HUD and open lists
  Object* backdrop = Widget(world_, root, "Backdrop", {640.f, 360.f}, {4000.f, 4000.f});
  backdrop->AddComponent<Image>()->color = Color(0.05f, 0.07f, 0.12f, 0.97f);
  Object* card = Widget(world_, root, "Card", {640.f, 380.f}, {760.f, 420.f});
  auto* face = card->AddComponent<Image>();
  face->color = Color(0.18f, 0.32f, 0.52f, 1.f);
  face->shape = ImageShape::RoundedRectangle;
  Label(world_, root, "Title", {640.f, 520.f}, {700.f, 70.f}, "MOLTRANE", 56.f);
  Label(world_, root, "Pitch", {640.f, 420.f}, {700.f, 110.f},
        "A puzzle adventure from the makers of this game.\nFree on your store.", 26.f);
  auto* card_ = root->AddComponent<HouseAdCard>();
  card_->countdown = Label(world_, root, "Countdown", {640.f, 250.f}, {400.f, 40.f}, "", 22.f);
  Object* skip = Widget(world_, root, "Skip", {1120.f, 80.f}, {200.f, 60.f});
  auto* button = skip->AddComponent<Button>();
  button->target = root;
  button->message = "Skip";
  Label(world_, skip, "Label", {1120.f, 80.f}, {200.f, 60.f}, "SKIP", 26.f);
  skip->SetActive(false);
  card_->skipButton = skip;
  card_->done = std::move(done);
  // Needed before the first Update: counted from 0, the elapsed time could already exceed kLength
  // and close the card at once.
  card_->shownAt_ = world_.realtimeSinceStartup();
}

void HouseAdCard::Update() {
  const double shown = world().realtimeSinceStartup() - shownAt_;
  if (shown >= kLength) {
    End(AdResult::Finished);
    return;
  }
  if (skipButton && !skipButton->activeSelf() && shown >= kSkipDelay) skipButton->SetActive(true);
  if (countdown) {
    // Rounded up, so the count does not show 0 early: after 3.2 s it reads "Skip in 2", and at 5 s
    // it changes to "Closes in 10".
    const int left = static_cast<int>(std::ceil((shown < kSkipDelay ? kSkipDelay : kLength) - shown));
    countdown->SetText(shown < kSkipDelay ? "Skip in " + std::to_string(left) : "Closes in " + std::to_string(left));
  }
}

void HouseAdCard::Skip() {
  if (skipButton && skipButton->activeSelf()) End(AdResult::Skipped);
}

void HouseAdCard::End(AdResult result) {
  // Taken out before Destroy, so that OnDestroy finds done empty and does not report Failed as
  // well. The local copy also lets the handler run last, without touching the card.
  auto handler = std::move(done);
  // A moved-from std::function is not guaranteed to be empty.
  done = nullptr;
  world().Destroy(&object());
  if (handler) handler(result);
}

void HouseAdCard::OnDestroy() {
  // Removed from outside (the World ends): reported later, never from inside a teardown.
  if (done) world().mainThread().Post([handler = std::move(done)] { handler(AdResult::Failed); });
  done = nullptr;
}

}  // namespace tanks
