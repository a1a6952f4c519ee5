// Crypto: the small set of standard primitives the game needs, behind one header so that no
// game code includes OpenSSL. DES in ECB mode with PKCS#7 padding (a legacy cipher, kept for
// scrambling local values, not for secrecy), Base64 text in the standard and the URL-safe
// alphabets, SHA-256 and HMAC-SHA-256, and random bytes from the system's secure generator (for one-time
// secrets such as a sign-in's proof key).
//
// Ownership: plain functions over caller-owned bytes; nothing is kept between calls except
// the OpenSSL providers, loaded once on first use and kept for the process.
// Threading: callable from any thread.
// Errors: every function that can fail returns an empty optional (a wrong key length, bad
// padding, text that is not Base64); none throws or logs, so callers decide what a failure
// means for them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::crypto {

using Bytes = std::vector<std::uint8_t>;

// DES-ECB with PKCS#7 padding over `plain` in one pass. `key` must be exactly 8 bytes; the
// result is a whole number of 8-byte blocks (one more block when `plain` fills its last one).
std::optional<Bytes> DesEcbEncrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> plain);
// The reverse; empty when the key length is wrong, the input is not whole blocks, or the
// padding does not check out (the usual sign of a wrong key).
std::optional<Bytes> DesEcbDecrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> cipher);

// Standard Base64 with "=" padding and no line breaks.
std::string Base64Encode(std::span<const std::uint8_t> bytes);
// Strict decoding: the length must be a multiple of 4, only the standard alphabet, "=" only
// as the last one or two characters. Anything else (spaces, line breaks, base64url) is empty.
std::optional<Bytes> Base64Decode(std::string_view text);

// Base64 in the URL-safe alphabet ("-" and "_") without padding, as web sign-in uses it.
std::string Base64UrlEncode(std::span<const std::uint8_t> bytes);

// The SHA-256 digest (32 bytes) of `bytes`.
Bytes Sha256(std::span<const std::uint8_t> bytes);
// `count` bytes from the system's secure generator; empty when it cannot deliver them.
std::optional<Bytes> RandomBytes(size_t count);
// HMAC-SHA-256 (RFC 2104) of `message` under `key`, into `out` without allocating, for tags
// computed per datagram. False when OpenSSL fails.
inline constexpr size_t kHmacSha256Bytes = 32;
bool HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                std::span<std::uint8_t, kHmacSha256Bytes> out);

// Ed25519 signatures (RFC 8032), for proving who one is without giving away a secret: the
// private key (its 32-byte seed) stays with its owner, the 32-byte public key may go to
// anyone, and a 64-byte signature over a fresh challenge proves the owner signed it.
inline constexpr size_t kEd25519KeyBytes = 32;
inline constexpr size_t kEd25519SignatureBytes = 64;
// A new private key (32 random bytes); empty when the generator fails.
std::optional<Bytes> Ed25519NewPrivateKey();
// The public key of a private key; empty when `privateKey` is not 32 bytes.
std::optional<Bytes> Ed25519PublicKey(std::span<const std::uint8_t> privateKey);
// The signature of `message`; empty when `privateKey` is not 32 bytes.
std::optional<Bytes> Ed25519Sign(std::span<const std::uint8_t> privateKey, std::span<const std::uint8_t> message);
// Whether `signature` is the owner of `publicKey`'s over `message` (false for wrong sizes).
bool Ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature);

// The bytes of a UTF-8 text, and a text of bytes (no validation either way).
inline Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string TextOf(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace platform::crypto
