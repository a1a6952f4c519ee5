/*
 * Finds the device id in a fixed order: the environment override, then the system files, then a
 * generated id under one process-wide mutex. The generated path looks in memory first, then reads
 * its file, then creates or replaces that file. An id that can't be stored goes into the in-memory
 * map, which is why later calls look there before the disk. Text from files is trimmed before it
 * is judged, and callers get the trimmed form.
 */
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>

#include "platform/device.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/preferences/file_io.h"

namespace platform {
namespace {

constexpr std::size_t kGeneratedLength = 32;

// The result is a view into `text`, so callers copy it into a std::string before the buffer goes
// away.
std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // A non-blank character exists at this point, so the second search can't fail. For "ab\n" first
  // is 0 and the last non-blank is 1, giving length 1 - 0 + 1 = 2.
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool IsGeneratedId(std::string_view text) {
  if (text.size() != kGeneratedLength) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string NewRandomId() {
  std::uint64_t seed_words[2] = {};
  try {
    std::random_device device;
    for (std::uint64_t& word : seed_words) word = (std::uint64_t{device()} << 32) | device();
  } catch (const std::exception&) {
    // No entropy source: the clock and the process id still make a clash between devices
    // very unlikely, which is all this id needs.
    seed_words[0] = static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
    seed_words[1] = static_cast<std::uint64_t>(::getpid());
  }
  // std::seed_seq keeps only the low 32 bits of a value, so both halves of each word are passed
  // separately.
  std::seed_seq seed{seed_words[0], seed_words[0] >> 32, seed_words[1], seed_words[1] >> 32};
  std::mt19937_64 generator(seed);
  std::string id;
  while (id.size() < kGeneratedLength) {
    std::uint64_t word = generator();
    // One 64-bit word gives 16 digits, lowest four bits first, so two words fill the 32.
    for (int i = 0; i < 16; ++i, word >>= 4) id.push_back("0123456789abcdef"[word & 0xF]);
  }
  return id;
}

// Generated ids that could not be stored, by file, so they stay the same for the whole run.
std::mutex& GeneratedMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::filesystem::path, std::string>& UnstoredIds() {
  static std::map<std::filesystem::path, std::string> ids;
  return ids;
}

std::string Quote(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

// The id kept in `file`, made and stored when there is no usable one. Called under the lock.
std::string GeneratedId(const std::filesystem::path& file) {
  auto& unstored = UnstoredIds();
  // Checked before the file, so an id already handed out stays in use even if the file becomes
  // readable later in the run.
  if (auto it = unstored.find(file); it != unstored.end()) return it->second;

  file_io::ReadResult read = file_io::ReadWholeFile(file);
  if (read.status == file_io::ReadStatus::Ok && IsGeneratedId(Trimmed(read.bytes))) {
    return std::string(Trimmed(read.bytes));
  }

  std::string id = NewRandomId();
  auto keep_unstored = [&](const std::string& reason) {
    LogWarning("Could not store the device id in " + Quote(file) + ": " + reason +
               "; this run uses a new id that the next run will not know");
    unstored[file] = id;
    return id;
  };
  // A failed read differs from a missing file: the file may hold a good id, so it is left alone.
  if (read.status == file_io::ReadStatus::Failed) return keep_unstored(read.error);

  // CreateOnly lets one of two processes starting together win; the other gets AlreadyExists and
  // takes over the winner's id.
  file_io::WriteMode mode = file_io::WriteMode::CreateOnly;
  if (read.status == file_io::ReadStatus::Ok) {
    LogWarning("Device id file " + Quote(file) + " does not hold 32 hex digits; replacing it");
    mode = file_io::WriteMode::Replace;
  }
  file_io::WriteResult written = file_io::WriteFileAtomically(file, id + "\n", mode);
  if (written.status == file_io::WriteStatus::AlreadyExists) {
    // Another process made the file since we looked: its id is the one to share.
    read = file_io::ReadWholeFile(file);
    if (read.status == file_io::ReadStatus::Ok && IsGeneratedId(Trimmed(read.bytes))) {
      return std::string(Trimmed(read.bytes));
    }
    return keep_unstored("another process wrote an unusable file at the same time");
  }
  if (written.status != file_io::WriteStatus::Ok) return keep_unstored(written.error);
  LogInfo("No machine id is readable; made device id " + id + " and kept it in " + Quote(file));
  return id;
}

}  // namespace

DeviceIdSources DefaultDeviceIdSources() {
  return {{"/etc/machine-id", "/var/lib/dbus/machine-id"}, UserDataFolder() / "device-id"};
}

std::string DeviceUniqueId(const DeviceIdSources& sources) {
  for (const std::filesystem::path& file : sources.system_files) {
    file_io::ReadResult read = file_io::ReadWholeFile(file);
    if (read.status != file_io::ReadStatus::Ok) continue;
    std::string_view id = Trimmed(read.bytes);
    if (!id.empty() && id != "uninitialized") return std::string(id);
  }
  // The lock covers the map and the whole read, check and write, so two threads can't each make an
  // id.
  std::lock_guard lock(GeneratedMutex());
  return GeneratedId(sources.generated_file);
}

std::string DeviceUniqueId() {
  if (const char* forced = std::getenv("TANKS_DEVICE_ID"); forced != nullptr && *forced != '\0') {
    return forced;
  }
  return DeviceUniqueId(DefaultDeviceIdSources());
}

}  // namespace platform
