#include "storage/encryptor.h"

#include "platform/crypto.h"
#include "platform/device.h"

namespace tanks {

using namespace platform;

Encryptor* Encryptor::GetInstance(const World& world) { return world.Instance<Encryptor>(); }

void Encryptor::Awake() {
  if (const auto* settings = world().Instance<ScramblerSettings>()) {
    encrypt = settings->encrypt;
    secret = settings->secret;
  }
  if (encrypt && secret.size() != 8) {
    LogError("Encryptor: the scrambler key must be exactly 8 bytes (it has " + std::to_string(secret.size()) +
             "); preferences are stored without scrambling.");
    encrypt = false;
  }
  if (deviceId.empty()) deviceId = DeviceUniqueId();
  // The scrambled tank choice is read again in every match scene, so the scrambler outlives
  // the menu: the first one stays in use for the whole run, and the copy a reloaded menu
  // brings (same settings, same device) stays idle and goes with its scene.
  if (world().ClaimInstance(this, InstancePolicy::FirstWins)) object().MarkSurviveSceneLoads();
}

void Encryptor::OnDestroy() { world().ReleaseInstance(this); }

std::optional<std::string> Encryptor::EncryptText(std::string_view toEncrypt) const {
  if (!encrypt) return std::string(toEncrypt);
  // With the id "dev1" the value "3" is enciphered as "3dev1"; the id at the end is what
  // DecryptText checks.
  const crypto::Bytes plain = crypto::BytesOf(std::string(toEncrypt) + deviceId);
  const auto cipher = crypto::DesEcbEncrypt(crypto::BytesOf(secret), plain);
  if (!cipher) {
    LogError("Encryptor: a value could not be scrambled.");
    return std::nullopt;
  }
  return crypto::Base64Encode(*cipher);
}

std::optional<std::string> Encryptor::DecryptText(std::string_view toDecrypt) const {
  if (!encrypt) return std::string(toDecrypt);
  const auto cipher = crypto::Base64Decode(toDecrypt);
  if (!cipher) return std::nullopt;
  const auto plain = crypto::DesEcbDecrypt(crypto::BytesOf(secret), *cipher);
  if (!plain) return std::nullopt;
  std::string text = crypto::TextOf(*plain);
  // Scrambled here, the text ends with this device's id; a value from elsewhere does not.
  if (deviceId.empty() || text.size() < deviceId.size() ||
      text.compare(text.size() - deviceId.size(), deviceId.size(), deviceId) != 0) {
    return std::nullopt;
  }
  // The check above has ruled out an empty id, which find would match for ever. Every occurrence
  // goes, not only the last: with the id "dev1", "3dev1" becomes "3".
  for (size_t at = text.find(deviceId); at != std::string::npos; at = text.find(deviceId, at)) {
    text.erase(at, deviceId.size());
  }
  return text;
}

std::optional<std::string> Encryptor::Encrypt(const World& world, std::string_view toEncrypt) {
  const Encryptor* self = GetInstance(world);
  return self ? self->EncryptText(toEncrypt) : std::optional<std::string>(std::string(toEncrypt));
}

std::optional<std::string> Encryptor::Decrypt(const World& world, std::string_view toDecrypt) {
  const Encryptor* self = GetInstance(world);
  return self ? self->DecryptText(toDecrypt) : std::optional<std::string>(std::string(toDecrypt));
}

}  // namespace tanks
