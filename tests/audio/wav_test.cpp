// Reading 16-bit PCM WAV files: the clips the content ships, and files that must be refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/audio/wav_clips.h"
#include "platform/log.h"

namespace platform {
namespace {

// Without TANKS_CONTENT the path is relative, so the test then depends on the working directory.
std::string ContentSounds() {
  const char* content = std::getenv("TANKS_CONTENT");
  return std::string(content ? content : "content") + "/sounds";
}

// Low byte first, as RIFF stores numbers, whatever the host's byte order: 0x1234 becomes 34 12.
void Put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, static_cast<uint16_t>(v & 0xFFFF));
  Put16(s, static_cast<uint16_t>(v >> 16));
}

// A WAV file image; `declaredData` may claim more bytes than follow.
std::string Wav(uint16_t channels, uint16_t bits, const std::vector<int16_t>& samples,
                uint32_t declaredData) {
  std::string s = "RIFF";
  Put32(s, 36 + declaredData);
  s += "WAVEfmt ";
  Put32(s, 16);
  Put16(s, 1);
  Put16(s, channels);
  Put32(s, 8000);
  // Bytes per second, then bytes per frame: 16-bit stereo gives 32000 and 4.
  Put32(s, 8000u * channels * bits / 8);
  Put16(s, static_cast<uint16_t>(channels * bits / 8));
  Put16(s, bits);
  s += "LIST";  // a chunk before the data, to be skipped
  Put32(s, 3);
  s += "abc";
  s.push_back('\0');  // pad byte of the odd-sized chunk
  s += "data";
  // Written as given, not derived from `samples`, so a case can claim 400 bytes and supply 4.
  Put32(s, declaredData);
  for (int16_t v : samples) Put16(s, static_cast<uint16_t>(v));
  return s;
}

// The process id keeps test runs side by side apart; within one run, reusing a name overwrites the
// earlier file.
std::string WriteTemp(const std::string& name, const std::string& bytes) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("tanks_wav_" + std::to_string(::getpid()) + "_" + name);
  // The unnamed stream closes at the end of this statement, so the bytes are on file before a
  // reader opens the path.
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

TEST(ReadWavFile, ReadsSamplesOfEveryShippedClip) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ContentSounds())) {
    if (entry.path().extension() != ".wav") continue;
    ++files;
    WavSound sound;
    ASSERT_TRUE(ReadWavFile(entry.path().string(), sound)) << entry.path();
    EXPECT_GT(sound.samples.size(), 0u);
    EXPECT_NEAR(sound.lengthSeconds(), WavLengthSeconds(entry.path().string()), 1e-3)
        << entry.path();
  }
  // An empty folder would otherwise pass without checking a single clip.
  EXPECT_GT(files, 0);
}

TEST(ReadWavFile, KeepsSampleValuesAndChannelsAndRefusesWhatItCannotPlay) {
  // Both signs and both extremes, so a swapped byte or lost sign shows; four samples make the 8
  // data bytes declared below.
  const std::vector<int16_t> stereo = {1, -1, 32767, -32768};
  WavSound sound;
  ASSERT_TRUE(ReadWavFile(WriteTemp("stereo.wav", Wav(2, 16, stereo, 8)), sound));
  EXPECT_EQ(sound.channels, 2);
  EXPECT_EQ(sound.sampleRate, 8000);
  EXPECT_EQ(sound.samples, stereo);

  struct Case {
    const char* what;
    std::string bytes;
  } refused[] = {
      {"8-bit samples", Wav(1, 8, {0x1234}, 2)},
      {"six channels", Wav(6, 16, {1, 2, 3, 4, 5, 6}, 12)},
      {"data cut short", Wav(1, 16, {1, 2}, 400)},
      {"not a WAV", std::string("RIFX0000WAVE")},
  };
  // `sound` still holds the stereo samples at the first refusal, so the emptiness check proves
  // that a failed read clears old contents.
  for (const Case& c : refused) {
    // A new capture for each case, so the count of one covers that refusal alone.
    LogCapture log;
    EXPECT_FALSE(ReadWavFile(WriteTemp("refused.wav", c.bytes), sound)) << c.what;
    EXPECT_EQ(log.Lines().size(), 1u) << c.what;
    EXPECT_TRUE(sound.samples.empty()) << c.what;
  }
}

}  // namespace
}  // namespace platform
