// The advertisement gate: the growing chance per passed death, no advertisement on the host
// unless forced, one finished or skipped advertisement per scene, a failed one allowing
// another, and every scene load starting over.
#include <gtest/gtest.h>

#include "app/register_types.h"
#include "match/game_manager.h"
#include "platform/ads.h"
#include "platform/engine.h"
#include "platform/networking.h"
#include "ui/ads_manager.h"
#include "ui/house_ad.h"

namespace tanks {
namespace {

using namespace platform;

// Ready whenever `ready` is set; keeps the handler of the advertisement on screen.
struct FakeAds : AdService {
  // A second advertisement cannot start while one is on screen: a stored handler makes the service
  // unready until End() clears it.
  bool IsReady() const override { return ready && !pending; }
  void Show(ResultHandler done) override {
    ++shown;
    // Holding the handler is what keeps the advertisement on screen, so a test decides when and
    // how it ends by calling End().
    pending = std::move(done);
  }
  void End(AdResult r) {
    // The handler is taken out and the member cleared before the call, so the service is ready
    // again while the handler runs, and a Show() from inside it would not be wiped afterwards.
    auto done = std::move(pending);
    pending = nullptr;
    done(r);
  }
  bool ready = true;
  int shown = 0;
  ResultHandler pending;
};

// The tests load these scenes by index: 0 is the menu, which holds the gate, and 1 is the match,
// which holds the GameManager.
std::shared_ptr<Content> TwoScenes() {
  RegisterAllComponentTypes();
  auto content = std::make_shared<Content>();
  content->AddSceneJson("Menu", R"({"objects": [{"name": "Ads", "components": [{"type": "DontDestroyManager"}, {"type": "AdsManager"}]}]})");
  content->AddSceneJson("TDM_Test", R"({"objects": [{"name": "Match", "components": [{"type": "NetworkIdentity"},
      {"type": "GameManager", "teams": [{"name": "RED"}, {"name": "BLUE"}]}]}]})");
  return content;
}

// The service is claimed before the menu loads, so it is in place when the gate is created. `ads`
// is declared before `world` and is therefore destroyed after it, which keeps the claimed pointer
// valid for the World's whole life.
struct GateWorld {
  GateWorld() : world(TwoScenes()) {
    world.ClaimInstance<AdService>(&ads, InstancePolicy::FirstWins);
    world.LoadScene(0);
    gate = AdsManager::GetInstance(world);
  }
  FakeAds ads;
  World world;
  AdsManager* gate = nullptr;
};

TEST(AdsManager, ChanceGrowsWithEveryPassedDeathOnAClient) {
  GateWorld g;
  ASSERT_TRUE(g.gate);
  g.ads.ready = false;  // nothing ever shows: every death is a passed chance
  // Each value is the chance before that call: 0.2 times the deaths passed so far, capped at 1.
  // The first call sees 0, the sixth sees 1 after five passes, and the seventh shows that the cap
  // holds.
  const double expected[] = {0, 0.2, 0.4, 0.6, 0.8, 1, 1};
  for (double p : expected) {
    EXPECT_NEAR(g.gate->ShowProbability(), p, 1e-9);
    EXPECT_FALSE(g.gate->ShowAd(false));
  }
  // A forced call whose advertisement is not ready changes nothing.
  const int32_t before = g.gate->counter();
  EXPECT_FALSE(g.gate->ShowAd(true));
  EXPECT_EQ(g.gate->counter(), before);

  g.ads.ready = true;
  EXPECT_TRUE(g.gate->ShowAd(false)) << "certain from the sixth chance on";
  EXPECT_EQ(g.ads.shown, 1);
}

TEST(AdsManager, OneFinishedOrSkippedPerSceneAFailedOneAllowsAnother) {
  for (AdResult ending : {AdResult::Finished, AdResult::Skipped}) {
    GateWorld g;
    std::vector<AdResult> heard;
    g.gate->adResultEvent().Add([&](AdResult r) { heard.push_back(r); });
    g.ads.ready = false;
    for (int i = 0; i < 5; ++i) g.gate->ShowAd(false);  // raises the chance to 1 (0.2 per pass)
    g.ads.ready = true;
    // With the chance at exactly 1 the calls below do not depend on a random draw.
    ASSERT_DOUBLE_EQ(g.gate->ShowProbability(), 1.0);

    ASSERT_TRUE(g.gate->ShowAd(false));
    g.ads.End(AdResult::Failed);
    EXPECT_FALSE(g.gate->didShowAd());
    ASSERT_TRUE(g.gate->ShowAd(false)) << "a failed advertisement allows another";
    g.ads.End(ending);
    EXPECT_TRUE(g.gate->didShowAd());
    EXPECT_EQ(heard, (std::vector<AdResult>{AdResult::Failed, ending}));
    // The fake service is ready again after End(), so these refusals come from the gate itself;
    // the count of 2 below confirms that Show() was not reached.
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(g.gate->ShowAd(false));
    EXPECT_EQ(g.ads.shown, 2);

    // A scene load forgets both.
    g.world.LoadScene(0);
    g.world.Step(1.0 / 60.0);
    EXPECT_FALSE(g.gate->didShowAd());
    EXPECT_EQ(g.gate->counter(), 0);
    EXPECT_EQ(AdsManager::GetInstance(g.world), g.gate) << "the first gate stays in charge";
  }
}

TEST(AdsManager, TheHostShowsOnlyWhenForced) {
  GateWorld g;
  g.world.LoadScene(1);
  NetServerConfig offline;
  offline.listen = false;
  NetworkSystem::Of(g.world).StartServer(offline, "TDM_Test");
  g.world.Step(1.0 / 60.0);
  // Without this check the loop below could run as a client and would test the wrong case.
  ASSERT_TRUE(GameManager::isMaster(g.world));
  // Ten calls go well past the five that bring a client's chance to 1, so the refusals are not
  // luck. The passes are still counted.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(g.gate->ShowAd(false));
  EXPECT_EQ(g.gate->counter(), 10);
  EXPECT_EQ(g.ads.shown, 0);
  EXPECT_TRUE(g.gate->ShowAd(true));
  EXPECT_EQ(g.ads.shown, 1);
}

}  // namespace
}  // namespace tanks

namespace tanks {
namespace {

TEST(HouseAd, SkippableAfterFiveSecondsFinishedAfterItsLength) {
  platform::World world;
  HouseAdService service(world);
  std::vector<platform::AdResult> results;
  auto record = [&](platform::AdResult r) { results.push_back(r); };

  ASSERT_TRUE(service.IsReady());
  service.Show(record);
  EXPECT_FALSE(service.IsReady()) << "one card at a time";
  auto* card = world.FindComponent<HouseAdCard>();
  ASSERT_TRUE(card);
  // Four seconds is short of the five after which skipping is allowed; the 1.5 further down bring
  // the card to 5.5.
  world.Step(4.0);
  card->Skip();
  EXPECT_TRUE(results.empty()) << "no skipping before the button shows";
  EXPECT_FALSE(card->skipButton->activeSelf());
  world.Step(1.5);
  ASSERT_TRUE(card->skipButton->activeSelf());
  card->Skip();
  // The result and the card's removal are checked one step after the skip.
  world.Step(1.0 / 60.0);
  EXPECT_EQ(results, std::vector<platform::AdResult>{platform::AdResult::Skipped});
  EXPECT_FALSE(world.FindComponent<HouseAdCard>());

  service.Show(record);
  // The second card runs its full length without a skip, and the total of two results shows that
  // each card reported once.
  world.Step(HouseAdCard::kLength + 0.1);
  EXPECT_EQ(results.back(), platform::AdResult::Finished);
  EXPECT_EQ(results.size(), 2u);
  EXPECT_TRUE(service.IsReady());
}

}  // namespace
}  // namespace tanks
