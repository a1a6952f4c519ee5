// Device identity: one string that stays the same for this device across runs, so the server
// can tell devices apart (reconnects, per-device limits).
//
// On Linux it is the system's machine id (/etc/machine-id, else /var/lib/dbus/machine-id).
// When neither is readable or both are empty, a random 32-hex-digit id is made once and kept
// in the user data folder as "device-id", next to the preferences. The environment variable
// TANKS_DEVICE_ID, when set and not empty, replaces all of that: tests use it, and so does
// running two clients on one machine.
//
// Threading: callable from any thread. Each call reads the files again (they are tiny), so the
// override may change between calls; only a generated id that could not be stored is kept in
// memory, so that it too stays the same for the rest of the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The id as described above. Never empty.
std::string DeviceUniqueId();

// Where DeviceUniqueId() looks, for tests and for platforms with other locations.
struct DeviceIdSources {
  // Tried in order; the first one that is neither blank nor "uninitialized" (what systemd
  // leaves there early in the first boot) wins, with surrounding whitespace dropped.
  std::vector<std::filesystem::path> system_files;
  // Holds the generated id when no system file helps; created (with its folder) if missing,
  // and replaced if it holds anything but 32 hex digits.
  std::filesystem::path generated_file;
};

// The default sources: the two machine-id files and UserDataFolder() / "device-id".
DeviceIdSources DefaultDeviceIdSources();

// The id from `sources` alone (the environment override is not consulted). Never empty: if
// the generated id cannot be stored it is logged and the same id is still returned for the
// rest of this process.
std::string DeviceUniqueId(const DeviceIdSources& sources);

}  // namespace platform

namespace platform {

// The device's signing key: an Ed25519 private key (32 bytes, crypto.h) that never leaves the
// device. With it the device proves, to whichever device hosts its match, that a tank is its
// own, without showing anything another device could use. Made once and kept in `file`
// (default: UserDataFolder() / "device-key"), readable by this user alone (mode 0600); a file
// that is not a key of the right size, or that others can read, is replaced by a new key.
// Empty (logged) when no key can be made; a key that cannot be stored is still returned for
// this process. Main thread or any, one caller at a time per file.
std::optional<std::vector<std::uint8_t>> LoadOrCreateDeviceKey(const std::filesystem::path& file);
std::filesystem::path DefaultDeviceKeyPath();

}  // namespace platform
