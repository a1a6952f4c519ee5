/*
 * Reads RIFF/WAVE files at two depths: a header walk that gives the length for registering a clip,
 * and a full read that decodes the samples. Both go through ReadLayout, which leaves the stream at
 * the first sample byte so that ReadWavFile can read straight on. The length path takes PCM of any
 * bit depth, while the sample path insists on 16 bits.
 */
#include "platform/audio/wav_clips.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/audio/audio_clip.h"
#include "platform/log.h"

namespace platform {
namespace {

// WAV numbers are little-endian, and assembling them byte by byte works on any host: 44 AC 00 00
// (hex) gives 44100. The top byte is widened first so that its shift cannot run into the sign bit
// of an int.
uint32_t U32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

struct WavLayout {
  uint16_t format = 0;  // 1: PCM
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t byteRate = 0;
  uint16_t bitsPerSample = 0;
  uint32_t dataSize = 0;  // bytes; the stream stands at the first sample afterwards
};

// Walks the chunks up to "data": "fmt " gives the layout, "data" the size of the samples.
bool ReadLayout(std::ifstream& in, const std::string& path, WavLayout& layout) {
  unsigned char header[12];
  if (!in.read(reinterpret_cast<char*>(header), 12) || std::memcmp(header, "RIFF", 4) != 0 ||
      std::memcmp(header + 8, "WAVE", 4) != 0) {
    LogError("Sound " + path + " is not a WAV file.");
    return false;
  }
  // The cap ends the walk in a file made of countless tiny chunks.
  for (int chunks = 0; chunks < 64; ++chunks) {
    unsigned char chunk[8];
    if (!in.read(reinterpret_cast<char*>(chunk), 8)) break;
    const uint32_t size = U32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      unsigned char fmt[16];
      if (!in.read(reinterpret_cast<char*>(fmt), 16)) break;
      layout.format = U16(fmt);
      layout.channels = U16(fmt + 2);
      layout.sampleRate = U32(fmt + 4);
      layout.byteRate = U32(fmt + 8);
      layout.bitsPerSample = U16(fmt + 14);
      // 16 bytes of the chunk are already read, and odd-sized chunks are followed by a pad byte:
      // size 18 skips 2 more bytes, size 17 skips 1 + 1.
      in.seekg(static_cast<std::streamoff>(size - 16 + (size & 1)), std::ios::cur);
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // A "data" chunk that comes before "fmt " still finds format 0 and is refused here. The
      // byteRate test protects the division in WavLengthSeconds.
      if (layout.format != 1 || layout.byteRate == 0) break;
      layout.dataSize = size;
      return true;
    } else {
      in.seekg(static_cast<std::streamoff>(size + (size & 1)), std::ios::cur);
    }
  }
  LogError("Sound " + path + " is not a PCM WAV file with a data chunk.");
  return false;
}

}  // namespace

double WavLengthSeconds(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  WavLayout layout;
  if (!ReadLayout(in, path, layout)) return -1.0;
  return static_cast<double>(layout.dataSize) / layout.byteRate;
}

bool ReadWavFile(const std::string& path, WavSound& sound) {
  sound = WavSound{};
  std::ifstream in(path, std::ios::binary);
  WavLayout layout;
  if (!ReadLayout(in, path, layout)) return false;
  if (layout.bitsPerSample != 16 || layout.channels < 1 || layout.channels > 2 ||
      layout.sampleRate == 0) {
    LogError("Sound " + path + " is not 16-bit PCM with one or two channels.");
    return false;
  }
  const size_t frameBytes = 2u * layout.channels;
  // Rounds down to whole frames: 10 bytes of stereo at 4 bytes a frame give 2 frames, and the last
  // 2 bytes are not read.
  const size_t frames = layout.dataSize / frameBytes;
  std::vector<unsigned char> bytes(frames * frameBytes);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    LogError("Sound " + path + " ends inside its data chunk.");
    return false;
  }
  sound.samples.resize(frames * layout.channels);
  for (size_t i = 0; i < sound.samples.size(); ++i) {
    sound.samples[i] = static_cast<int16_t>(U16(&bytes[2 * i]));
  }
  sound.channels = layout.channels;
  sound.sampleRate = static_cast<int>(layout.sampleRate);
  return true;
}

int RegisterWavClips(const std::string& folder) {
  namespace fs = std::filesystem;
  // With an error code, a missing folder gives an empty walk and a count of 0 instead of an
  // exception.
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
