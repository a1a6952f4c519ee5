/*
 * Wraps OpenSSL's EVP and HMAC calls and the system's random generator as plain functions over
 * byte spans. Contexts and keys live in unique_ptrs with OpenSSL's own free functions, so an early
 * return releases them. DES and Ed25519 pass through ProvidersLoaded first, which loads the shared
 * providers on first use; both DES directions then run through RunDes. Sizes are checked before
 * raw pointers reach OpenSSL wherever it expects a fixed key or signature length.
 */
#include "platform/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace platform::crypto {
namespace {

// DES exists only in OpenSSL's legacy provider, and loading any provider explicitly stops the
// default one from loading by itself, so both are loaded. Done once; the providers are
// unloaded at exit, before OpenSSL's own clean-up, so leak checkers see nothing left over.
struct Providers {
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
  ~Providers() {
    if (standard) OSSL_PROVIDER_unload(standard);
    if (legacy) OSSL_PROVIDER_unload(legacy);
  }
};

bool ProvidersLoaded() {
  // A function-local static is initialised once even when threads race here. A failed load is
  // remembered as well, and DES and Ed25519 then fail for the rest of the process.
  static const Providers providers;
  return providers.legacy != nullptr && providers.standard != nullptr;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using CipherHandle = std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)>;

std::optional<Bytes> RunDes(std::span<const std::uint8_t> key, std::span<const std::uint8_t> input, bool encrypt) {
  // OpenSSL reads the key through a bare pointer without a length, so a shorter span would be read
  // past its end.
  if (key.size() != 8 || !ProvidersLoaded()) return std::nullopt;
  CipherHandle cipher(EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr), &EVP_CIPHER_free);
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!cipher || !context) return std::nullopt;
  if (EVP_CipherInit_ex2(context.get(), cipher.get(), key.data(), nullptr, encrypt ? 1 : 0, nullptr) != 1) {
    return std::nullopt;
  }
  // Room for one extra block, since padding adds 1 to 8 bytes: 16 bytes of plain text become 24.
  Bytes output(input.size() + 8);
  int written = 0;
  int tail = 0;
  // Padding is on by default in EVP. Encrypting 5 bytes writes 0 here and a padded block of 8 in
  // the final step; decrypting holds the last block back until the final step has checked its
  // padding.
  if (EVP_CipherUpdate(context.get(), output.data(), &written, input.data(), static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), output.data() + written, &tail) != 1) {
    return std::nullopt;
  }
  output.resize(static_cast<size_t>(written + tail));
  return output;
}

}  // namespace

std::optional<Bytes> DesEcbEncrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> plain) {
  return RunDes(key, plain, true);
}

std::optional<Bytes> DesEcbDecrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> cipher) {
  // An empty input passes this test but fails in RunDes, where the final step finds no padding
  // block.
  if (cipher.size() % 8 != 0) return std::nullopt;
  return RunDes(key, cipher, false);
}

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
  // Four characters for every started group of 3 bytes: 4 bytes need 8 characters. EVP_EncodeBlock
  // also writes a closing NUL, which lands on the string's own terminator.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(length));
  return text;
}

std::string Base64UrlEncode(std::span<const std::uint8_t> bytes) {
  std::string text = Base64Encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  // Only these two characters differ between the alphabets, so an in-place swap is enough.
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

Bytes Sha256(std::span<const std::uint8_t> bytes) {
  Bytes digest(32);
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  digest.resize(size);
  return digest;
}

// The fixed extent of `out` guarantees the 32 bytes that HMAC writes, so no size check is needed
// at run time.
bool HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                std::span<std::uint8_t, kHmacSha256Bytes> out) {
  unsigned int length = 0;
  return HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), out.data(),
              &length) != nullptr &&
         length == kHmacSha256Bytes;
}

// The system's generator (the kernel's; the browser's in a page), which OpenSSL's own seeds
// from: as strong, and a dedicated server that needs no other part of OpenSSL's generator
// does not pay the 0.4 MB of memory that starting it costs.
std::optional<Bytes> RandomBytes(size_t count) {
  Bytes out(count);
  for (size_t done = 0; done < count;) {
    // A request for 600 bytes is filled in steps of 256, 256 and 88.
    const size_t chunk = std::min<size_t>(count - done, 256);  // getentropy's limit per call
    if (getentropy(out.data() + done, chunk) != 0) return std::nullopt;
    done += chunk;
  }
  return out;
}

namespace {
using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Gives a null key for a wrong size, missing providers or a refusal by OpenSSL, so callers need to
// test only the pointer.
PKey PrivateEd25519(std::span<const std::uint8_t> privateKey) {
  if (privateKey.size() != kEd25519KeyBytes || !ProvidersLoaded()) return PKey(nullptr, &EVP_PKEY_free);
  return PKey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey.data(), privateKey.size()),
              &EVP_PKEY_free);
}
}  // namespace

// Any 32 bytes are a valid Ed25519 seed, so random bytes need no further shaping.
std::optional<Bytes> Ed25519NewPrivateKey() { return RandomBytes(kEd25519KeyBytes); }

std::optional<Bytes> Ed25519PublicKey(std::span<const std::uint8_t> privateKey) {
  const PKey key = PrivateEd25519(privateKey);
  Bytes out(kEd25519KeyBytes);
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  size_t length = out.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != out.size()) {
    return std::nullopt;
  }
  return out;
}

std::optional<Bytes> Ed25519Sign(std::span<const std::uint8_t> privateKey, std::span<const std::uint8_t> message) {
  const PKey key = PrivateEd25519(privateKey);
  MdContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The digest argument stays null because Ed25519 does its own hashing and OpenSSL accepts no
  // separate digest for it.
  if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return std::nullopt;
  }
  Bytes out(kEd25519SignatureBytes);
  size_t length = out.size();
  // Ed25519 signs the whole message in one call; OpenSSL has no piecewise update for it.
  if (EVP_DigestSign(context.get(), out.data(), &length, message.data(), message.size()) != 1 || length != out.size()) {
    return std::nullopt;
  }
  return out;
}

bool Ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature) {
  if (publicKey.size() != kEd25519KeyBytes || signature.size() != kEd25519SignatureBytes || !ProvidersLoaded()) {
    return false;
  }
  const PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()),
                 &EVP_PKEY_free);
  MdContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means a match: 0 is a wrong signature and other values are errors, so a plain truth
  // test would accept a negative result.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

std::optional<Bytes> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/';
    if (c == '=') {
      // In a text of 8 characters, "=" at index 5 is refused (5 + 2 < 8), while 6 and 7 pass.
      if (i + 2 < text.size()) return std::nullopt;
      ++padding;
    } else if (!letter || padding > 0) {
      // Also refuses a letter after padding, as in "QQ=A".
      return std::nullopt;
    }
  }
  Bytes bytes(text.size() / 4 * 3);
  // "QUI=" decodes to 3 bytes here, the last one standing for the "="; taking off the padding
  // count of 1 leaves the 2 real bytes.
  const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  // EVP_DecodeBlock counts the bytes the padding stands for.
  bytes.resize(static_cast<size_t>(length) - padding);
  return bytes;
}

}  // namespace platform::crypto
