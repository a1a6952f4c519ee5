// Sound as a model: clips, sound sources, the World's output device and its master volume.
//
//   platform/audio/audio_clip.h    AudioClip and the per-process clip registry (by name)
//   platform/audio/audio_output.h  AudioOutput (the device), NullAudioOutput (records), Audio
//   platform/audio/sound_source.h  SoundSource: clip, pitch, volume, loop; Play, PlayOneShot
//
// Ownership: clips live in the registry for the whole program; sources are components owned by
// their Object; each World has one Audio service (created on first use, owned by the World)
// which plays into a NullAudioOutput until a real device is installed with SetOutput. The
// null device plays nothing and records every start, so tests and the headless build can see
// what would have sounded, where, at which pitch and volume.
// Threading: main thread only. Call order: register clips and RegisterAudioComponents() at
// start-up, before content that names them is loaded into a World.
#pragma once

#include "platform/audio/audio_clip.h"
#include "platform/audio/audio_output.h"
#include "platform/audio/sound_source.h"

namespace platform {

// Registers SoundSource for content data ("SoundSource").
void RegisterAudioComponents();

}  // namespace platform

// The listener component and the generated clips: game code includes this header only.
#include "platform/audio/audio_listener.h"
#include "platform/audio/wav_clips.h"
