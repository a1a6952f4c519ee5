// The shipped content folder, loaded once per test program with every component type and
// sound registered: the battlefields, tanks and menu exactly as the game has them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/register_types.h"
#include "platform/audio/wav_clips.h"
#include "platform/engine.h"

namespace tanks::testing {

// Loads the folder afresh; `extend` adds to it (a test's own scenes) before it is shared.
inline std::shared_ptr<const platform::Content> LoadShippedContent(
    const std::function<void(platform::Content&)>& extend = {}) {
  RegisterAllComponentTypes();
  platform::RegisterWavClips(platform::FindContentFolder() + "/sounds");
  auto loaded = platform::Content::LoadFolder(platform::FindContentFolder());
  EXPECT_TRUE(loaded.has_value());
  if (!loaded) return nullptr;
  if (extend) extend(*loaded);
  return std::make_shared<const platform::Content>(std::move(*loaded));
}

inline std::shared_ptr<const platform::Content> ShippedContent() {
  static const std::shared_ptr<const platform::Content> content = LoadShippedContent();
  return content;
}

}  // namespace tanks::testing
