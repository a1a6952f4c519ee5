// Reading the sound clips of a content folder from PCM WAV files.
//
// RegisterWavClips registers every "<name>.wav" of a folder as the clip "<name>" with the
// length its header gives (enough for the model and the headless build). A sound device that
// plays the clips reads their samples with ReadWavFile. Only 16-bit PCM WAV files are read;
// other or broken files are reported (one logged line each) and skipped.
// Threading: any thread may read files; registering clips is for the main thread, at start-up,
// before content that names clips is built.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

int RegisterWavClips(const std::string& folder);

// The length in seconds of a PCM WAV file's sound, or a negative value when the file is not
// one (the reason is logged).
double WavLengthSeconds(const std::string& path);

// A decoded 16-bit PCM sound: samples interleaved by channel.
struct WavSound {
  int channels = 0;        // 1 or 2
  int sampleRate = 0;      // frames per second
  std::vector<int16_t> samples;
  double lengthSeconds() const {
    return channels > 0 && sampleRate > 0
               ? static_cast<double>(samples.size() / channels) / sampleRate
               : 0.0;
  }
};

// Reads a 16-bit PCM WAV file with one or two channels into `sound`. False (the reason is
// logged, `sound` left empty) for anything else, also for a data chunk cut short.
bool ReadWavFile(const std::string& path, WavSound& sound);

}  // namespace platform
