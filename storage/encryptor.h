// Encryptor: scrambles local preference values into text tied to this device, so a copied
// preference file does not carry its tank choice to another device. It is a scrambler, not
// protection: the key ships with the game's settings.
//
// The text is `value` + the device id, DES-ECB with PKCS#7 under the 8-byte `secret`, then
// Base64. Decrypt reverses it and removes the device id. A value that is not Base64, does not
// decrypt under the key, or holds no id of this device gives no text at all (an empty
// optional), which callers turn into their default, never into a wrong value.
//
// `encrypt` and `secret` come from the World's ScramblerSettings (the program's settings
// file or environment), never from scene data. With `encrypt` false both operations pass the
// value through; so they do when no scrambler exists.
// One per menu scene; the first one created stays in use for the whole run (its object
// survives scene loads, so matches read the scrambled choice with it). Main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/engine.h"

namespace tanks {

// The program's scrambler settings, given to the World before the menu scene loads.
struct ScramblerSettings {
  bool encrypt = false;
  std::string secret;  // exactly 8 bytes of UTF-8 when encrypt is on
};

class Encryptor : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "Encryptor";

  bool encrypt = false;
  std::string secret;
  std::string deviceId;  // this device's id, read once when the scrambler awakes

  template <class B>
  static void Describe(B&) {}

  static Encryptor* GetInstance(const platform::World& world);
  // The scrambled text of `toEncrypt`; `toEncrypt` itself when scrambling is off or there is
  // no scrambler. Empty optional when the key is unusable (logged).
  static std::optional<std::string> Encrypt(const platform::World& world, std::string_view toEncrypt);
  // The plain text, or an empty optional for a value that is not this device's scrambled text.
  static std::optional<std::string> Decrypt(const platform::World& world, std::string_view toDecrypt);

  std::optional<std::string> EncryptText(std::string_view toEncrypt) const;
  std::optional<std::string> DecryptText(std::string_view toDecrypt) const;

  // Takes the settings and the device id; a secret that is not 8 bytes switches scrambling
  // off with an error, so values are stored plainly instead of not at all.
  void Awake() override;
  void OnDestroy() override;
};

}  // namespace tanks
