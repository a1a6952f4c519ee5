// A client's death with the advertisement gate: a failed advertisement leads into the death
// text and the countdown and counts one death, a skipped one replaces the countdown and
// never leaves the tank dead.
#include "platform/ads.h"
#include "tests/match/enet_match.h"
#include "ui/ads_manager.h"

namespace tanks::testing {
namespace {

using namespace platform;

// Always ready; holds the advertisement on screen until ended.
struct HeldAds : AdService {
  bool IsReady() const override { return !pending; }
  void Show(ResultHandler done) override { pending = std::move(done); }
  void End(AdResult result) {
    auto done = std::move(pending);
    pending = nullptr;
    done(result);
  }
  ResultHandler pending;
};

std::string Deaths(Device& d) { return d.gm()->ui->killCounter[1]->text; }

TEST_F(EnetMatch, AClientsDeathWithAnAdvertisement) {
  StartMatch(/*hostPlays=*/true, {{"Ann", 1}, {"Bob", 0}});
  Device& ann = Client("Ann");
  Device& bob = Client("Bob");
  HeldAds ads;
  bob.world.ClaimInstance<AdService>(&ads, InstancePolicy::FirstWins);
  AdsManager* gate = AdsManager::GetInstance(bob.world);
  ASSERT_TRUE(gate);
  // Five chances without an advertisement make the next one certain.
  for (int i = 0; i < 5; ++i) {
    ads.pending = [](AdResult) {};
    gate->ShowAd(false);
    ads.pending = nullptr;
  }
  ASSERT_DOUBLE_EQ(gate->ShowProbability(), 1.0);

  ASSERT_TRUE(ShootDead(ann, bob)) << "Bob never died";
  ASSERT_TRUE(Pump([&] { return static_cast<bool>(ads.pending); })) << "no advertisement at Bob's death";
  EXPECT_EQ(bob.gm()->respawnCountdownLeft(), 0.0) << "the advertisement takes the countdown's place";
  ads.End(AdResult::Failed);
  PumpFrames(2);
  EXPECT_GT(bob.gm()->respawnCountdownLeft(), 0.0) << "a failed one goes on with the countdown";
  EXPECT_EQ(Deaths(bob), "1") << "one death, not two";
  ASSERT_TRUE(Pump([&] { return bob.Mine()->object().activeSelf(); }, 60 * 8)) << "Bob never came back";

  ASSERT_TRUE(ShootDead(ann, bob)) << "Bob never died again";
  ASSERT_TRUE(Pump([&] { return static_cast<bool>(ads.pending); })) << "a failed advertisement allows another";
  ads.End(AdResult::Skipped);
  // At once when the host allows it; a host that counts the respawn time itself brings the
  // tank back when that is over, never later.
  ASSERT_TRUE(Pump([&] { return bob.Mine()->object().activeSelf(); }, 60 * 6)) << "the skipped one left Bob dead";
  EXPECT_EQ(bob.gm()->respawnCountdownLeft(), 0.0) << "no countdown after a skipped advertisement";
  EXPECT_EQ(Deaths(bob), "2");
  EXPECT_TRUE(gate->didShowAd());
}

}  // namespace
}  // namespace tanks::testing
