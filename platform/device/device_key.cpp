/*
 * Loads the device's private key from its file, or makes and stores a new one. A stored key counts
 * only if ReadKey accepts the file and a public key can be derived from it. Otherwise WriteKey
 * puts a fresh key in its place, and a failed write still leaves the caller with that key.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <system_error>

#include "platform/crypto.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/preferences.h"

namespace platform {
namespace {

// The key's file: exactly the 32 bytes, owned by this user and private to it.
std::optional<std::vector<std::uint8_t>> ReadKey(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // One byte longer than a key, so a 33-byte file reads as 33 and is refused instead of passing as
  // its first 32 bytes.
  std::array<std::uint8_t, crypto::kEd25519KeyBytes + 1> buffer{};
  ssize_t got = -1;
  // Checked on the open descriptor, so the file tested is the one read even if the path changes
  // meanwhile. Mode 0640 fails the mask, 0600 passes.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0) {
    got = ::read(fd, buffer.data(), buffer.size());
  }
  ::close(fd);
  if (got != static_cast<ssize_t>(crypto::kEd25519KeyBytes)) return std::nullopt;
  return std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + got);
}

bool WriteKey(const std::filesystem::path& file, const std::vector<std::uint8_t>& key) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // Written beside it first, private from its creation, then moved over the old one.
  const std::filesystem::path temp = file.string() + ".new";
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // A short write counts as failure. The sync comes before the rename so that a crash cannot leave
  // the final name on unwritten data.
  const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::filesystem::path DefaultDeviceKeyPath() { return UserDataFolder() / "device-key"; }

std::optional<std::vector<std::uint8_t>> LoadOrCreateDeviceKey(const std::filesystem::path& file) {
  if (auto key = ReadKey(file); key && crypto::Ed25519PublicKey(*key)) return key;
  auto key = crypto::Ed25519NewPrivateKey();
  if (!key) {
    LogError("Cannot make this device's signing key: the system's random generator failed.");
    return std::nullopt;
  }
  if (!WriteKey(file, *key)) {
    LogWarning("Cannot keep this device's signing key in " + file.string() +
               ": its tanks can be claimed back in this run only.");
  }
  return key;
}

}  // namespace platform
