// AudioListener: marks where the World's sounds are heard from (normally the camera, or a
// point in front of it). The sound device reads its object's world pose; at most one should
// be active at a time. It has no settings. Main thread only.
#pragma once

#include <string_view>

#include "platform/engine.h"

namespace platform {

class AudioListener : public Component {
 public:
  static constexpr std::string_view kTypeName = "AudioListener";

  // The first active listener of `world`, or null.
  static AudioListener* Find(const World& world) { return world.FindComponent<AudioListener>(); }
};

inline void RegisterAudioListener() { RegisterComponent<AudioListener>(); }

}  // namespace platform
