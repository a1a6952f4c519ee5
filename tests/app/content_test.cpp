// The shipped content as the game loads it: every scene builds with every type registered
// and without a single error.
#include <gtest/gtest.h>

#include "app/register_types.h"
#include "platform/engine.h"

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
