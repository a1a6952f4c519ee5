// AudioClip: a named sound and its length. Content names clips by their registered name (a
// SoundSource's "clip" field, an AudioManager's "musicClips"); the registry turns the name into
// the clip when the component is created. The desktop client will register the clips it
// decodes from content/sounds; tests and the headless build register names and lengths only.
#pragma once

#include <string>
#include <string_view>

namespace platform {

struct AudioClip {
  std::string name;
  float length = 0.f;  // seconds of playback at pitch 1; >= 0
};

// Registers a clip under `name`, or updates the length of the clip already registered under
// it. The returned pointer stays valid (and the same for that name) for the whole program.
// Main thread, normally at start-up.
const AudioClip* RegisterAudioClip(std::string_view name, float lengthSeconds);

// The clip registered under `name`, or null.
const AudioClip* FindAudioClip(std::string_view name);

}  // namespace platform
