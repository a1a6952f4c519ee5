#include "platform/audio/wav_clips.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/audio/audio_clip.h"
#include "platform/log.h"

namespace platform {
namespace {

uint32_t U32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

double WavLengthSeconds(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char header[12];
  if (!in.read(reinterpret_cast<char*>(header), 12) || std::memcmp(header, "RIFF", 4) != 0 ||
      std::memcmp(header + 8, "WAVE", 4) != 0) {
    LogError("Sound " + path + " is not a WAV file.");
    return -1.0;
  }
  uint32_t byteRate = 0;
  uint16_t format = 0;
  // Walk the chunks: "fmt " gives the rate, "data" the size of the samples.
  for (int chunks = 0; chunks < 64; ++chunks) {
    unsigned char chunk[8];
    if (!in.read(reinterpret_cast<char*>(chunk), 8)) break;
    const uint32_t size = U32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      unsigned char fmt[16];
      if (!in.read(reinterpret_cast<char*>(fmt), 16)) break;
      format = U16(fmt);
      byteRate = U32(fmt + 8);
      in.seekg(static_cast<std::streamoff>(size - 16 + (size & 1)), std::ios::cur);
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (format != 1 || byteRate == 0) break;
      return static_cast<double>(size) / byteRate;
    } else {
      in.seekg(static_cast<std::streamoff>(size + (size & 1)), std::ios::cur);
    }
  }
  LogError("Sound " + path + " is not a PCM WAV file with a data chunk.");
  return -1.0;
}

int RegisterWavClips(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  int count = 0;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".wav") continue;
    const double length = WavLengthSeconds(entry.path().string());
    if (length < 0.0) continue;
    RegisterAudioClip(entry.path().stem().string(), static_cast<float>(length));
    ++count;
  }
  return count;
}

}  // namespace platform
