// The shipped content folder, loaded once per test program with every component type and
// sound registered: the battlefields, tanks and menu exactly as the game has them.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app/register_types.h"
#include "platform/audio/wav_clips.h"
#include "platform/engine.h"

namespace tanks::testing {

inline std::shared_ptr<const platform::Content> ShippedContent() {
  static const std::shared_ptr<const platform::Content> content = [] {
    RegisterAllComponentTypes();
    platform::RegisterWavClips(platform::FindContentFolder() + "/sounds");
    auto loaded = platform::Content::LoadFolder(platform::FindContentFolder());
    EXPECT_TRUE(loaded.has_value());
    return std::shared_ptr<const platform::Content>(std::make_shared<platform::Content>(std::move(*loaded)));
  }();
  return content;
}

}  // namespace tanks::testing
