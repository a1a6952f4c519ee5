// The match rules: team choice, spawn points, scoring, game over and buffered collectibles.
#include <gtest/gtest.h>

#include "match/buffered_collectible.h"
#include "match_fixture.h"
#include "platform/physics/colliders.h"

namespace tanks::testing {
namespace {

using platform::SyncListOp;
using platform::Vec3;

// Replaces the whole list, so its length follows the values given and nothing from an earlier case
// stays behind.
void SetList(platform::SyncListInt& list, std::vector<int32_t> values) {
  list.Clear();
  for (int32_t v : values) list.Add(v);
}

TEST(MatchRules, TeamChoice) {
  MatchWorld m(MatchContent());
  struct Case {
    std::vector<int32_t> sizes;
    int expected;
  };
  // The team with the fewest players is expected: sizes {2, 1} give index 1, and the tie {1, 1}
  // gives index 0.
  const Case cases[] = {{{2, 1}, 1}, {{1, 1}, 0}, {{0, 3}, 0}, {{3, 2}, 1}};
  for (const Case& c : cases) {
    SetList(m.gm->size, c.sizes);
    EXPECT_EQ(m.gm->GetTeamFill(), c.expected);
  }
  // Three teams: ties go to the lowest index.
  m.gm->teams.push_back(m.gm->teams[0]);
  // Teams 1 and 2 tie at one player each, and the lower index wins although team 0 comes before
  // both.
  SetList(m.gm->size, {2, 1, 1});
  EXPECT_EQ(m.gm->GetTeamFill(), 1);
}

TEST(MatchRules, ScoringAndGameOver) {
  struct Row {
    const char* mode;
    ScoreType type;
    int32_t gained;
  };
  // A capture counts only in mode "1", where it is worth ten kills; a mode the rules do not know,
  // here "7", gains nothing.
  const Row rows[] = {{"0", ScoreType::Kill, 1}, {"0", ScoreType::Capture, 0},
                      {"1", ScoreType::Kill, 1}, {"1", ScoreType::Capture, 10},
                      {"7", ScoreType::Kill, 0}};
  // Each row builds its own world, so the score starts at zero and the value read is the gain of a
  // single call.
  for (const Row& r : rows) {
    MatchWorld m(MatchContent(r.mode, 30));
    m.gm->AddScore(r.type, 1);
    EXPECT_EQ(m.gm->score[1], r.gained) << "mode " << r.mode;
    EXPECT_EQ(m.gm->score[0], 0);
  }
  MatchWorld m(MatchContent("0", 3));
  SetList(m.gm->score, {0, 3});
  EXPECT_TRUE(m.gm->IsGameOver());
  // The limit of 3 applies to each team alone: 2 and 2 add up to 4, yet the match goes on.
  SetList(m.gm->score, {2, 2});
  EXPECT_FALSE(m.gm->IsGameOver());
}

TEST(MatchRules, SpawnPoints) {
  MatchWorld m(MatchContent());
  // One draw could land inside by luck, so the bounds are checked over many.
  for (int i = 0; i < 50; ++i) {
    const Vec3 p = m.gm->GetSpawnPosition(0);
    EXPECT_GE(p.x, -12.f);
    EXPECT_LE(p.x, -8.f);
    EXPECT_GE(p.z, -3.f);
    EXPECT_LE(p.z, 3.f);
    EXPECT_EQ(p.y, 0.f);
  }
  EXPECT_EQ(m.gm->GetSpawnPosition(1), Vec3(10, 0, 0)) << "a spawn without a box is a point";
}

TEST(MatchRules, SpawnPointsAvoidATankAlreadyThere) {
  MatchWorld m(MatchContent());
  platform::Object* parked = m.world.CreateObject("parked");
  parked->SetActive(false);  // the body is made when it is switched on, with these fields
  parked->SetLayer(static_cast<int>(platform::kPlayerLayer));
  parked->SetPosition(Vec3(-12, 0, -3));  // a corner of the red area
  auto* box = parked->AddComponent<platform::BoxCollider>();
  box->size = Vec3(1.6f, 1.2f, 2.4f);
  box->center = Vec3(0, 0.65f, 0);
  parked->SetActive(true);
  // The tank blocks only one corner of the area, x below -10.7 and z below -1.3, so free points
  // remain and each draw has to find one.
  for (int i = 0; i < 50; ++i) {
    const Vec3 p = m.gm->GetSpawnPosition(0);
    const Vec3 d = glm::abs(p - parked->position());
    // Half the box is 0.8 by 1.2, and 0.5 more is kept clear around it. A point is too close only
    // when both axes are within reach; far enough on one is enough.
    EXPECT_FALSE(d.x < 0.8f + 0.5f && d.z < 1.2f + 0.5f) << "draw " << i << " lands on the tank";
    EXPECT_TRUE(p.x >= -12.f && p.x <= -8.f && p.z >= -3.f && p.z <= 3.f) << "still in the area";
  }
}

// A collectible that records what the match object applies to it.
struct FakeFlag : platform::Component, BufferedCollectible {
  // Must differ from the positions used for the pickup and the drop, since an entry lying exactly
  // here is read as a return.
  Vec3 home{5, 0, 5};
  std::string last;
  uint32_t carrier = 0;
  Vec3 droppedAt{0};
  Vec3 SpawnerPosition() const override { return home; }
  void Pickup(uint32_t id) override { last = "pickup", carrier = id; }
  void Drop(const Vec3& p) override { last = "drop", droppedAt = p; }
  void Return() override { last = "return"; }
};

TEST(MatchRules, BufferedCollectiblesReplaceByIdAndApply) {
  MatchWorld m(MatchContent());
  platform::Object* flag = m.world.CreateObject("Flag");
  flag->AddComponent<platform::NetworkIdentity>();
  auto* fake = flag->AddComponent<FakeFlag>();
  ASSERT_TRUE(m.net().Spawn(*flag));
  const uint32_t id = flag->GetComponent<platform::NetworkIdentity>()->netId();

  // A nonzero last argument is the carrier's id, and then the entry means a pickup.
  const int first = m.gm->AddBufferedCollectible(id, Vec3(1, 0, 1), 42);
  // The test calls the list's change handler by hand with the entry's index, and the handler finds
  // the flag through the id stored there.
  m.gm->OnCollectibleStateChanged(SyncListOp::Set, first);
  EXPECT_EQ(fake->last, "pickup");
  EXPECT_EQ(fake->carrier, 42u);

  // Carrier 0 means nobody holds it, so the entry now describes a drop at the given position.
  const int again = m.gm->AddBufferedCollectible(id, Vec3(2, 0, 3), 0);
  EXPECT_EQ(again, first) << "the same collectible keeps its entry";
  EXPECT_EQ(m.gm->collects.size(), 1u);
  m.gm->OnCollectibleStateChanged(SyncListOp::Set, again);
  EXPECT_EQ(fake->last, "drop");
  EXPECT_EQ(fake->droppedAt, Vec3(2, 0, 3));

  m.gm->OnCollectibleStateChanged(SyncListOp::Set, m.gm->AddBufferedCollectible(id, fake->home, 0));
  EXPECT_EQ(fake->last, "return") << "lying at its spawner means home";

  // Entries for nothing, or for objects that are not collectibles, are ignored.
  platform::Object* rock = m.world.CreateObject("Rock");
  rock->AddComponent<platform::NetworkIdentity>();
  m.net().Spawn(*rock);
  const int other = m.gm->AddBufferedCollectible(rock->GetComponent<platform::NetworkIdentity>()->netId(), Vec3(0), 0);
  m.gm->OnCollectibleStateChanged(SyncListOp::Set, other);
  // Id 0 belongs to no spawned object, so the entry leads nowhere.
  m.gm->OnCollectibleStateChanged(SyncListOp::Set, m.gm->AddBufferedCollectible(0, Vec3(0), 0));
  // An index far past the end of the list must be ignored as well, not read.
  m.gm->OnCollectibleStateChanged(SyncListOp::Set, 99);
  EXPECT_EQ(fake->last, "return");
}

}  // namespace
}  // namespace tanks::testing
