#include <gtest/gtest.h>

#include "app/options.h"

namespace tanks {
namespace {

TEST(Options, ParsesAndRejects) {
  Options o;
  EXPECT_FALSE(ParseOptions({"--headless", "--frames", "12", "--scene", "1", "--fps", "30"}, o));
  EXPECT_TRUE(o.headless);
  EXPECT_EQ(o.frames, 12);
  EXPECT_EQ(o.scene, 1);
  EXPECT_DOUBLE_EQ(o.frameRate, 30.0);

  const std::vector<std::vector<std::string>> bad = {
      {"--frames"}, {"--frames", "-3"}, {"--frames", "7x"}, {"--scene", "-1"},
      {"--fps", "0"}, {"--content"}, {"--wat"}};
  for (const auto& args : bad) {
    Options x;
    EXPECT_TRUE(ParseOptions(args, x).has_value()) << args[0];
  }
}

}  // namespace
}  // namespace tanks
