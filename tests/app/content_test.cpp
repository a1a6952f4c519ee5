// The shipped content as the game loads it: every scene builds with every type registered
// and without a single error.
#include <gtest/gtest.h>

#include "app/register_types.h"
#include "platform/audio/audio_listener.h"
#include "platform/engine.h"
#include "platform/ui/camera.h"

namespace tanks {
namespace {

TEST(ShippedContent, EveryScenesBuildsCleanly) {
  RegisterAllComponentTypes();
  auto content = platform::Content::LoadFolder(platform::FindContentFolder());
  ASSERT_TRUE(content.has_value());
  platform::World world(std::make_shared<platform::Content>(std::move(*content)));
  for (int i = 0; i < world.content().sceneCount(); ++i) {
    platform::LogCapture log;
    ASSERT_TRUE(world.LoadScene(i));
    world.Step(0.1);
    for (const auto& line : log.Lines()) {
      EXPECT_NE(line.level, platform::LogLevel::Error) << world.activeSceneName() << ": " << line.text;
    }
    // Sounds are heard at the camera's listener, which sits where the followed tank is.
    if (const platform::Camera* camera = platform::Camera::Main(world)) {
      EXPECT_NE(camera->object().GetComponentInChildren<platform::AudioListener>(), nullptr)
          << world.activeSceneName() << ": the camera has no listener";
    }
  }
  // Every template instantiates cleanly too.
  for (const platform::Template* t : world.content().templates()) {
    platform::LogCapture log;
    platform::Object* o = world.Instantiate(*t);
    EXPECT_NE(o, nullptr) << t->name();
    for (const auto& line : log.Lines()) {
      EXPECT_NE(line.level, platform::LogLevel::Error) << t->name() << ": " << line.text;
    }
  }
}

}  // namespace
}  // namespace tanks
