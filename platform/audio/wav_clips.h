// Registers the sound clips of a content folder: every "<name>.wav" in `folder` becomes the
// clip "<name>" with the length its header gives. Only 16-bit PCM WAV files are read; other
// or broken files are reported and skipped. Returns how many clips were registered.
// Main thread, at start-up, before content that names clips is built.
#pragma once

#include <string>

namespace platform {

int RegisterWavClips(const std::string& folder);

// The length in seconds of a PCM WAV file's sound, or a negative value when the file is not
// one (the reason is logged).
double WavLengthSeconds(const std::string& path);

}  // namespace platform
