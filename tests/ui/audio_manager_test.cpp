// AudioManager: music selection and the on/off switch, scene loads, and pooled 3D one-shots.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "pickups/pool_manager.h"
#include "pickups/register_components.h"
#include "platform/audio.h"
#include "platform/engine.h"
#include "ui/audio_manager.h"
#include "ui/dont_destroy_manager.h"
#include "ui/register_components.h"

namespace tanks {
namespace {

using namespace platform;

constexpr double kFrame = 1.0 / 60.0;

// Built once and shared by the tests. Component types and clips are registered before the JSON
// that names them is added. The clip lengths matter: the pooled emitter test relies on "Boom"
// lasting 0.5 seconds.
std::shared_ptr<const Content> AudioContent() {
  static const std::shared_ptr<const Content> content = [] {
    RegisterUiComponents();
    RegisterPickupComponents();
    RegisterAudioClip("MenuTheme", 30.f);
    RegisterAudioClip("BattleTheme", 60.f);
    RegisterAudioClip("Boom", 0.5f);
    RegisterAudioClip("Click", 0.2f);
    auto c = std::make_shared<Content>();
    EXPECT_TRUE(c->AddTemplateJson(R"({"name": "OneShot",
        "components": [{"type": "SoundSource", "spatial": true}]})"));
    // The manager sits on a child while DontDestroyManager sits on the root, so it outlives scene
    // loads through its parent. The source paths start at "Audio", which means they are resolved
    // from the template's root and not from the manager's own object.
    EXPECT_TRUE(c->AddTemplateJson(R"({"name": "Persistent",
        "components": [{"type": "DontDestroyManager"}],
        "children": [{"name": "Audio",
          "components": [{"type": "AudioManager", "musicSource": "Audio/Music",
                          "audioSource": "Audio/Effects", "oneShotTemplate": "OneShot",
                          "musicClips": ["MenuTheme", "BattleTheme"]}],
          "children": [{"name": "Music", "components": [{"type": "SoundSource", "loop": true}]},
                       {"name": "Effects", "components": [{"type": "SoundSource"}]}]}]})"));
    EXPECT_TRUE(c->AddSceneJson("Menu", R"({"objects": [{"template": "Persistent"}]})"));
    // This scene has a pool for the one-shot template, while the menu has none. Tests that need a
    // known pool load this one first.
    EXPECT_TRUE(c->AddSceneJson("TDM_Arena", R"({"objects": [
        {"name": "Pools", "components": [{"type": "PoolManager"}]},
        {"name": "OneShotPool", "components": [{"type": "Pool", "template": "OneShot", "preLoad": 2}]}]})"));
    return std::shared_ptr<const Content>(std::move(c));
  }();
  return content;
}

class AudioManagerTest : public ::testing::Test {
 protected:
  // Each test starts in the menu with a fresh world, so the manager found here is the first one.
  AudioManagerTest() : world(AudioContent()) {
    EXPECT_TRUE(world.LoadScene("Menu"));
    manager = AudioManager::GetInstance(world);
  }

  // The output that records each play instead of sounding it; the tests read its list to see what
  // would have been heard.
  NullAudioOutput& device() { return Audio::Of(world).nullOutput(); }

  World world;
  AudioManager* manager = nullptr;
};

TEST_F(AudioManagerTest, MusicSwitchedOffSelectsTheTrackWithoutPlaying) {
  ASSERT_NE(manager, nullptr);
  SoundSource* music = manager->musicSource;
  // Switching the source off is how music is muted: PlayMusic still sets the clip, but nothing
  // reaches the device.
  music->SetEnabled(false);
  manager->PlayMusic(0);
  EXPECT_EQ(music->clip, FindAudioClip("MenuTheme"));
  EXPECT_FALSE(music->isPlaying());
  EXPECT_TRUE(device().played().empty());

  // Lets time pass while muted, so that the start time checked below can be told apart from the
  // moment of the first, silent call.
  world.Step(1.0);
  music->SetEnabled(true);
  manager->PlayMusic(0);
  EXPECT_TRUE(music->isPlaying());
  // Exactly one play in total: neither the muted call nor enabling the source added one of its
  // own.
  ASSERT_EQ(device().played().size(), 1u);
  const SoundPlay& play = device().played().back();
  EXPECT_EQ(play.clip, FindAudioClip("MenuTheme"));
  EXPECT_TRUE(play.loop);
  EXPECT_FALSE(play.spatial);
  EXPECT_DOUBLE_EQ(play.time, world.unscaledTime()) << "from the start, now";
}

TEST_F(AudioManagerTest, SceneLoadsStopTheMusicAndTheFirstManagerStays) {
  SoundSource* music = manager->musicSource;
  manager->PlayMusic(0);
  ASSERT_TRUE(music->isPlaying());

  ASSERT_TRUE(world.LoadScene("TDM_Arena"));
  EXPECT_FALSE(music->isPlaying());
  EXPECT_EQ(AudioManager::GetInstance(world), manager) << "it lives below the persistent root";
  manager->PlayMusic(1);
  EXPECT_EQ(music->clip, FindAudioClip("BattleTheme"));

  // The menu is loaded a second time and its template would add another persistent root with its
  // own manager. The root count below shows that the extra one is gone and the first is kept.
  ASSERT_TRUE(world.LoadScene("Menu"));
  EXPECT_FALSE(music->isPlaying());
  EXPECT_EQ(AudioManager::GetInstance(world), manager);
  const auto persistentRoots = std::count_if(world.roots().begin(), world.roots().end(),
                                             [](Object* r) { return r->name() == "Persistent"; });
  EXPECT_EQ(persistentRoots, 1);

  // A stray manager created later never takes over, nor hears scene loads.
  auto* stray = world.CreateObject("Stray")->AddComponent<AudioManager>();
  EXPECT_EQ(AudioManager::GetInstance(world), manager);
  // The one subscriber left is the first manager; a second would mean that the stray had signed up
  // as well.
  EXPECT_EQ(world.sceneLoaded().SubscriberCount(), 1u);
  // Removing the stray must not clear the registered instance, which belongs to the first manager.
  world.Destroy(&stray->object());
  EXPECT_EQ(AudioManager::GetInstance(world), manager);
}

// The pitch is drawn between 1 - spread and 1 + spread, so a spread of 0.1 allows 0.9 to 1.1 and a
// spread of 0 must give exactly 1.
TEST_F(AudioManagerTest, Play3DSpreadsThePitchAroundOne) {
  struct Case {
    float spread;
    float low, high;
  };
  for (const Case& c : {Case{0.1f, 0.9f, 1.1f}, Case{0.f, 1.f, 1.f}}) {
    SCOPED_TRACE(c.spread);
    // Both cases share one world, so plays recorded by the previous case are dropped before
    // counting.
    device().Clear();
    for (int i = 0; i < 100; ++i) manager->Play3D(FindAudioClip("Boom"), {1, 2, 3}, c.spread);
    ASSERT_EQ(device().played().size(), 100u);
    // Both start outside the allowed pitches, so the first play replaces them.
    float low = 2.f, high = 0.f;
    for (const SoundPlay& play : device().played()) {
      low = std::min(low, play.pitch);
      high = std::max(high, play.pitch);
      EXPECT_TRUE(play.spatial);
      EXPECT_EQ(play.clip, FindAudioClip("Boom"));
      EXPECT_NEAR(glm::distance(play.position, Vec3(1, 2, 3)), 0.f, 1e-5f);
    }
    EXPECT_GE(low, c.low);
    EXPECT_LE(high, c.high);
    if (c.spread > 0.f) {
      // For a spread of 0.1 the allowed range is 0.2 wide, and 100 draws have to cover more than
      // half of it. With evenly spread draws a miss is too unlikely to matter.
      EXPECT_GT(high - low, c.spread) << "draws cover much of the range";
    } else {
      EXPECT_EQ(low, 1.f);
      EXPECT_EQ(high, 1.f);
    }
  }
}

TEST_F(AudioManagerTest, PooledEmitterReturnsAfterExactlyTheClipLength) {
  ASSERT_TRUE(world.LoadScene("TDM_Arena"));
  // The scene defines a single pool, so index 0 is the one for the one-shot template.
  Pool* pool = PoolManager::Pools(world)[0].pool;
  manager->Play3D(FindAudioClip("Boom"), {4, 0, 4}, 0.f);
  ASSERT_EQ(pool->active().size(), 1u);
  // The pool lists its active objects by id, so the emitter is looked up through the world.
  Object* emitter = world.Find(pool->active()[0]);
  auto* source = emitter->GetComponent<SoundSource>();
  EXPECT_TRUE(source->isPlaying());

  // Stops one frame short of the 0.5 second clip, where the emitter must still be out; the next
  // frame completes the length and must return it to the pool.
  world.Step(0.5 - kFrame);
  EXPECT_TRUE(emitter->activeSelf());
  world.Step(kFrame);
  EXPECT_FALSE(emitter->activeSelf());
  EXPECT_TRUE(pool->active().empty());
  EXPECT_FALSE(source->isPlaying());
}

// A missing clip is an ordinary case: no play, no warning in the log, and no pool created on
// demand in the menu, which starts without one.
TEST_F(AudioManagerTest, AbsentClipsPlayNothing) {
  LogCapture log;
  manager->Play3D(nullptr, Vec3(0.f), 0.1f);
  manager->Play2D(nullptr);
  EXPECT_TRUE(device().played().empty());
  EXPECT_TRUE(PoolManager::Pools(world).empty()) << "no pool is made for nothing";
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(AudioManagerTest, Play2DOverlapsOnTheFlatSource) {
  manager->Play2D(FindAudioClip("Click"));
  manager->Play2D(FindAudioClip("Boom"));
  ASSERT_EQ(device().played().size(), 2u);
  for (const SoundPlay& play : device().played()) {
    EXPECT_TRUE(play.oneShot);
    EXPECT_FALSE(play.spatial);
    // Both sounds come from the same source object, so the second is laid over the first instead
    // of replacing it, and neither takes an emitter from a pool.
    EXPECT_EQ(play.object, manager->audioSource->object().id());
  }
  EXPECT_EQ(device().played()[1].clip, FindAudioClip("Boom"));
}

}  // namespace
}  // namespace tanks
