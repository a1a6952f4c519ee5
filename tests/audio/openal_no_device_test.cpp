// Without a sound device the output is not made: the caller keeps the World's null device.
#include <gtest/gtest.h>

#include "platform/audio/openal_output.h"
#include "platform/log.h"

namespace platform {
namespace {

TEST(OpenAlOutput, WithoutADeviceOpenGivesNothing) {
  LogCapture log;
  EXPECT_EQ(OpenAlOutput::Open(), nullptr);
  EXPECT_EQ(log.Lines().size(), 1u);
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "No sound device could be opened"));
}

}  // namespace
}  // namespace platform
