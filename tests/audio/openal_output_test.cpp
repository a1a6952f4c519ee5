// The OpenAL device, heard through the loopback device: what plays, where it is heard, at which
// speed and volume, looping music, Stop, and the fixed voice pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/alloc_counter.h"
#include "platform/audio.h"
#include "platform/audio/audio_listener.h"
#include "platform/audio/openal_output.h"
#include "platform/engine.h"
#include "platform/ui/camera.h"

namespace platform {
namespace {

constexpr int kRate = 44100;

// A tone of `seconds` at 22050 Hz, like the shipped clips.
std::vector<int16_t> Tone(float seconds, float hertz) {
  // The cast drops any fraction: 0.5 s gives 11025 samples and 0.1 s gives 2205.
  std::vector<int16_t> samples(static_cast<size_t>(seconds * 22050.f));
  for (size_t i = 0; i < samples.size(); ++i) {
    // 12000 of 32767 is about 0.37 of full scale, which leaves headroom when several tones are
    // mixed.
    samples[i] = static_cast<int16_t>(12000.f * std::sin(6.2831853f * hertz * i / 22050.f));
  }
  return samples;
}

struct Levels {
  float left = 0.f, right = 0.f;  // root mean square per channel
  float peak = 0.f;
  double lastSound = -1.0;  // seconds into the render of the last audible sample, -1 if none
};

// A World with a main camera at the origin looking along +Z, its listener on a child, and a
// loopback output attached.
struct Rig {
  // Members are destroyed in reverse order, so the output goes before the World it is attached to.
  World world;
  std::unique_ptr<OpenAlOutput> out;
  Object* camera = nullptr;
  // Registering gives a clip a name and a length only; its samples are handed to the output with
  // AddClip. The lengths here match the tones made below, and the silent clip never gets samples.
  const AudioClip* tone = RegisterAudioClip("test_tone", 0.5f);
  const AudioClip* blip = RegisterAudioClip("test_blip", 0.1f);
  const AudioClip* silent = RegisterAudioClip("test_no_samples", 1.f);

  // Without a loopback device this returns early and leaves out and camera null, so a test must
  // use REQUIRE_LOOPBACK before it touches the rig.
  explicit Rig(int voices = 8) {
    out = OpenAlOutput::OpenLoopback(kRate, voices);
    if (!out) return;
    const auto toneSamples = Tone(0.5f, 440.f), blipSamples = Tone(0.1f, 770.f);
    EXPECT_TRUE(out->AddClip(tone, toneSamples.data(), toneSamples.size(), 1, 22050));
    EXPECT_TRUE(out->AddClip(blip, blipSamples.data(), blipSamples.size(), 1, 22050));
    camera = world.CreateObject("Main Camera");
    camera->AddComponent<Camera>();
    world.CreateObject("Ears", camera)->AddComponent<AudioListener>();
    out->Attach(world);
  }

  // Builds the source but does not start it, so a test can still set loop, pitch or volume before
  // Play.
  SoundSource* Source(Vec3 position, const AudioClip* clip, bool spatial = true) {
    Object* o = world.CreateObject("Source");
    o->SetPosition(position);
    auto* s = o->AddComponent<SoundSource>();
    s->clip = clip;
    s->spatial = spatial;
    return s;
  }

  // Sound time moves on only as frames are rendered, so no test has to wait, and one call
  // continues where the last one ended. 0.1 s is 4410 frames, or 8820 floats with left and right
  // interleaved.
  Levels Render(double seconds) {
    const int frames = static_cast<int>(seconds * kRate);
    std::vector<float> buffer(2 * static_cast<size_t>(frames));
    out->Render(buffer.data(), frames);
    Levels l;
    double sumL = 0.0, sumR = 0.0;
    for (int i = 0; i < frames; ++i) {
      const float a = buffer[2 * i], b = buffer[2 * i + 1];
      sumL += a * a;
      sumR += b * b;
      const float p = std::max(std::fabs(a), std::fabs(b));
      l.peak = std::max(l.peak, p);
      // The threshold keeps a faint tail from counting as sound. A last audible frame of 22050
      // gives 0.5 s.
      if (p > 1e-4f) l.lastSound = static_cast<double>(i) / kRate;
    }
    l.left = static_cast<float>(std::sqrt(sumL / frames));
    l.right = static_cast<float>(std::sqrt(sumR / frames));
    return l;
  }
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would run on.
#define REQUIRE_LOOPBACK(rig) \
  if (!(rig).out) GTEST_SKIP() << "OpenAL has no loopback device here"

TEST(OpenAlOutput, APlayedClipSoundsAndAClipWithoutSamplesStaysSilent) {
  Rig rig;
  REQUIRE_LOOPBACK(rig);
  EXPECT_EQ(rig.Render(0.1).peak, 0.f) << "nothing plays yet";

  rig.Source({0.f, 0.f, 0.f}, rig.silent, false)->Play();
  EXPECT_EQ(rig.Render(0.1).peak, 0.f);

  rig.Source({0.f, 0.f, 0.f}, rig.tone, false)->Play();
  const Levels l = rig.Render(0.2);
  EXPECT_GT(l.left, 0.05f);
  EXPECT_GT(l.right, 0.05f);
  // One voice, not two: the clip without samples holds none.
  EXPECT_EQ(rig.out->busyVoices(), 1);
}

TEST(OpenAlOutput, PositionalSoundsComeFromTheirSideAndFadeWithDistance) {
  struct Case {
    const char* what;
    Vec3 source;
    float listenerYaw;  // degrees; 0 looks along +Z with +X on the right
    bool louderRight;
  } cases[] = {
      {"to the right", {5.f, 0.f, 0.f}, 0.f, true},
      {"to the left", {-5.f, 0.f, 0.f}, 0.f, false},
      {"right of a listener turned round", {5.f, 0.f, 0.f}, 180.f, false},
      {"right of a listener facing +X", {0.f, 0.f, -5.f}, 90.f, true},
  };
  // At yaw 90 the listener looks along +X and its right hand points to -Z, so the source at z = -5
  // is on the right. At 180 its right is -X, so a source at +5 is heard on the left.
  for (const Case& c : cases) {
    // A new rig for each case, since the 0.5 s tone outlasts the 0.2 s render and would sound into
    // the next one.
    Rig rig;
    REQUIRE_LOOPBACK(rig);
    rig.camera->SetRotation(Euler(0.f, c.listenerYaw, 0.f));
    rig.world.RunFrame(1.0 / 60.0);  // the listener follows at the end of the frame
    rig.Source(c.source, rig.tone)->Play();
    const Levels l = rig.Render(0.2);
    const float louder = c.louderRight ? l.right : l.left;
    const float softer = c.louderRight ? l.left : l.right;
    EXPECT_GT(louder, 1.5f * softer) << c.what << ": left " << l.left << ", right " << l.right;
  }

  {
    // A source's own clip moves with its object; its one-shots stay where they began.
    Rig rig;
    REQUIRE_LOOPBACK(rig);
    SoundSource* engine = rig.Source({5.f, 0.f, 0.f}, rig.blip);
    engine->loop = true;
    engine->Play();
    EXPECT_GT(rig.Render(0.1).right, 0.f);
    // Play is not called again, so only the frame run below can carry the new position to the
    // voice.
    engine->object().SetPosition({-5.f, 0.f, 0.f});
    rig.world.RunFrame(1.0 / 60.0);
    rig.Render(0.02);  // the move settles
    const Levels moved = rig.Render(0.1);
    EXPECT_GT(moved.left, 1.5f * moved.right) << "the loop followed its object to the left";
  }

  Rig rig;
  REQUIRE_LOOPBACK(rig);
  rig.Source({0.f, 0.f, 3.f}, rig.tone)->Play();
  const Levels near = rig.Render(0.2);
  // 0.2 s and 0.5 s together outlast the 0.5 s tone, so the near sound is over before the far one
  // is measured.
  rig.Render(0.5);
  rig.Source({0.f, 0.f, 35.f}, rig.tone)->Play();
  const Levels far = rig.Render(0.2);
  EXPECT_LT(far.left, 0.3f * near.left) << "across the arena a sound is much softer";
  EXPECT_GT(far.left, 0.f) << "but still heard";
}

TEST(OpenAlOutput, PitchTwoEndsInHalfTheTime) {
  double ends[2];
  const float pitches[2] = {1.f, 2.f};
  for (int i = 0; i < 2; ++i) {
    Rig rig;
    REQUIRE_LOOPBACK(rig);
    SoundSource* s = rig.Source({0.f, 0.f, 0.f}, rig.tone, false);
    s->pitch = pitches[i];
    s->Play();
    // One second is longer than either playback, so lastSound marks the real end: 0.5 s at pitch 1
    // and 0.25 s at pitch 2.
    ends[i] = rig.Render(1.0).lastSound;
  }
  EXPECT_NEAR(ends[0], 0.5, 0.02);
  EXPECT_NEAR(ends[1], 0.25, 0.02);
}

TEST(OpenAlOutput, MasterVolumeScalesEverythingAndZeroIsSilent) {
  Rig rig;
  REQUIRE_LOOPBACK(rig);
  SoundSource* s = rig.Source({0.f, 0.f, 0.f}, rig.tone, false);
  // The renders below add up to more than the 0.5 s clip. Without the loop, the silence at volume
  // zero could just be the end of the tone.
  s->loop = true;
  s->Play();
  const float full = rig.Render(0.2).left;
  Audio::Of(rig.world).SetMasterVolume(0.5f);
  rig.Render(0.05);  // the gain change settles over a few milliseconds
  EXPECT_NEAR(rig.Render(0.2).left, 0.5f * full, 0.05f * full);
  Audio::Of(rig.world).SetMasterVolume(0.f);
  rig.Render(0.05);
  EXPECT_EQ(rig.Render(0.2).peak, 0.f);
  rig.Source({1.f, 0.f, 0.f}, rig.blip)->PlayOneShot(rig.blip);
  EXPECT_EQ(rig.Render(0.2).peak, 0.f) << "new sounds too";
}

TEST(OpenAlOutput, MusicLoopsUntilStoppedAndStopLeavesOneShotsPlaying) {
  Rig rig;
  REQUIRE_LOOPBACK(rig);
  SoundSource* music = rig.Source({0.f, 0.f, 0.f}, rig.blip, false);
  music->loop = true;
  music->Play();
  rig.Render(0.45);
  EXPECT_GT(rig.Render(0.05).left, 0.05f) << "still sounding after four lengths of the clip";

  music->PlayOneShot(rig.tone);
  music->Stop();
  // This uses 0.3 s of the 0.5 s one-shot, which leaves 0.2 s for the next render. A loop that was
  // still running would push lastSound there close to 0.5.
  const Levels afterStop = rig.Render(0.3);
  EXPECT_GT(afterStop.left, 0.05f) << "the one-shot plays on";
  EXPECT_LT(rig.Render(0.5).lastSound, 0.25) << "silence once the one-shot ended: the loop is gone";
}

TEST(OpenAlOutput, AFullPoolCutsTheOldestShortSoundAndKeepsTheMusic) {
  Rig rig(4);
  REQUIRE_LOOPBACK(rig);
  SoundSource* music = rig.Source({0.f, 0.f, 0.f}, rig.blip, false);
  music->loop = true;
  // The music sounds in both channels, so it is kept quiet to let the cut on the left show clearly
  // in the levels below.
  music->volume = 0.2f;
  music->Play();  // the oldest voice, but a loop
  rig.Source({-5.f, 0.f, 0.f}, rig.tone)->PlayOneShot(rig.tone);
  // Pooled positional sounds play as their sources' own clips.
  for (int i = 0; i < 2; ++i) rig.Source({5.f, 0.f, 0.f}, rig.tone)->Play();
  // All four voices are now taken: the loop, one tone on the left and two on the right.
  const Levels before = rig.Render(0.05);
  EXPECT_EQ(rig.out->busyVoices(), 4);

  // A fifth sound needs a voice. The loop is older but is passed over, so the tone on the left has
  // to give way.
  rig.Source({5.f, 0.f, 0.f}, rig.tone)->Play();
  const Levels after = rig.Render(0.05);
  EXPECT_EQ(rig.out->stolenVoices(), 1u);
  EXPECT_EQ(rig.out->busyVoices(), 4);
  EXPECT_LT(after.left, 0.6f * before.left) << "the oldest short sound (on the left) was cut";
  EXPECT_GT(after.right, before.right) << "the new sound plays";

  // Only 0.1 s has been rendered since the first 0.5 s tone began, so the pool is still full and
  // this start takes another voice.
  rig.Source({5.f, 0.f, 0.f}, rig.tone)->Play();
  EXPECT_EQ(rig.out->stolenVoices(), 2u);
  music->Play();
  EXPECT_EQ(rig.out->stolenVoices(), 2u) << "a source's own clip restarts on its own voice";
  rig.Render(0.6);  // every tone has ended
  EXPECT_GT(rig.Render(0.1).left, 0.01f) << "the music was never cut";
}

TEST(OpenAlOutput, MusicStartedBeforeAttachingIsHeard) {
  auto out = OpenAlOutput::OpenLoopback(kRate, 4);
  if (!out) GTEST_SKIP() << "OpenAL has no loopback device here";
  const auto samples = Tone(0.1f, 770.f);
  const AudioClip* clip = RegisterAudioClip("test_early_music", 0.1f);
  ASSERT_TRUE(out->AddClip(clip, samples.data(), samples.size(), 1, 22050));
  World world;
  auto* music = world.CreateObject("Music")->AddComponent<SoundSource>();
  music->clip = clip;
  music->loop = true;
  music->Play();  // into the null device
  auto* click = world.CreateObject("Click")->AddComponent<SoundSource>();
  click->clip = clip;
  click->Play();  // short: over by the time anyone would hear it

  // Both sources were started before this output was attached. Attaching has to pick up the loop
  // and leave the short click alone.
  out->Attach(world);
  float buffer[2 * 4410];
  out->Render(buffer, 4410);
  // Index 2 * 4000 is the left sample of frame 4000. Two neighbouring frames are added because a
  // single sample of a sine may fall on a zero crossing.
  EXPECT_GT(std::fabs(buffer[2 * 4000]) + std::fabs(buffer[2 * 4001]), 0.f);
  EXPECT_EQ(out->busyVoices(), 1) << "only the loop";
  out->Detach(world);
}

TEST(OpenAlOutput, DetachingOrDestroyingGoesBackToTheNullDevice) {
  Rig rig;
  REQUIRE_LOOPBACK(rig);
  EXPECT_EQ(&Audio::Of(rig.world).output(), rig.out.get());
  // Destroys the output while the World is still alive, so the World must not be left pointing at
  // it.
  rig.out.reset();
  EXPECT_EQ(&Audio::Of(rig.world).output(), &Audio::Of(rig.world).nullOutput());
  rig.Source({0.f, 0.f, 0.f}, rig.tone)->Play();
  rig.world.RunFrame(1.0 / 60.0);
  EXPECT_EQ(Audio::Of(rig.world).nullOutput().playCount(), 1u);

  // The other order: the World goes first, the output lives on.
  auto out = OpenAlOutput::OpenLoopback(kRate, 2);
  {
    World world;
    out->Attach(world);
    world.CreateObject("Source")->AddComponent<SoundSource>()->clip = rig.tone;
  }
  // Rendering after the World has gone shows that the output no longer depends on it or on its
  // sources.
  float buffer[2 * 64];
  out->Render(buffer, 64);
  out.reset();
}

TEST(OpenAlOutput, PlayingStoppingAndFollowingAllocateNothingOnceWarm) {
  Rig rig(4);
  REQUIRE_LOOPBACK(rig);
  SoundSource* music = rig.Source({0.f, 0.f, 0.f}, rig.blip, false);
  music->loop = true;
  SoundSource* shots = rig.Source({3.f, 0.f, 0.f}, rig.tone);
  // Covers starting, stopping, taking voices, volume changes and following in one pass. Nothing is
  // rendered between passes, so the tones do not run out and the second pass meets a busy pool
  // again.
  const auto playAll = [&] {
    music->Play();
    for (int i = 0; i < 6; ++i) shots->PlayOneShot(rig.tone);  // more than the pool holds
    shots->Play();
    music->Stop();
    Audio::Of(rig.world).SetMasterVolume(0.8f);
    Audio::Of(rig.world).SetMasterVolume(1.f);
    rig.out->UpdateListener(rig.world);
    rig.out->FollowSources(rig.world);
  };
  // The first pass may allocate whatever is set up on first use; only the second one is measured.
  playAll();
  const uint64_t before = bench::AllocationCount();
  ::operator delete(::operator new(16));  // a direct call, which the compiler may not drop
  // Without this check, a counter that never moved would let the test pass.
  ASSERT_EQ(bench::AllocationCount(), before + 1) << "the counter sees this binary's allocations";
  playAll();
  // The one extra allocation is the direct call above, so the second pass made none.
  EXPECT_EQ(bench::AllocationCount(), before + 1);
  EXPECT_GT(rig.out->stolenVoices(), 0u);
}

TEST(OpenAlOutput, OpensANormalDevice) {
  // The tests run with OpenAL's null backend: a device and its voices exist, nothing is heard.
  auto out = OpenAlOutput::Open(4);
  // An assertion that ends the test, because the lines below use the pointer.
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(out->isLoopback());
  EXPECT_EQ(out->voiceCount(), 4);
  // The path is built from TANKS_CONTENT, which must be set when this test runs.
  EXPECT_GT(out->LoadClips(std::string(std::getenv("TANKS_CONTENT")) + "/sounds"), 0);
  EXPECT_TRUE(out->HasClip(FindAudioClip("shot")));
}

}  // namespace
}  // namespace platform
