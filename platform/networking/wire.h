// Wire format: NetWriter appends values to a reusable byte buffer; NetReader takes them back
// out of a byte span, every read bounds-checked. All encodings are listed below the includes.
//
// Failure model: a reader that meets a truncated or malformed value sets a sticky error flag
// and returns zero / empty from then on; the caller checks ok() once after a whole message.
// A writer refuses what a reader would reject (a string over its cap or not UTF-8, a NaN),
// writes a placeholder that keeps the layout parseable, and clears ok() for the caller.
//
// Ownership: NetWriter owns its buffer and keeps it across Clear(), so a reused writer stops
// allocating once it has seen its largest message. NetReader owns nothing: its span, and
// every string_view or span it returns, point into the caller's bytes.
// Threading: plain objects; one thread at a time (the main thread in the game).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "platform/networking/types.h"

// Encodings, all little-endian:
//   u8, u16, u32, u64      fixed width
//   bool                   one byte, 0 or 1 (anything else is malformed)
//   float                  IEEE 754 binary32, finite only; vec3 = three floats x, y, z
//   packed                 unsigned LEB128 of a 32-bit value: 7 bits per byte, low bits first,
//                          high bit = "more follows"; 1 byte below 128, at most 5 bytes
//   packed signed          an int32 as its two's-complement bit pattern (-1 takes 5 bytes)
//   packed int16           an int16 widened with its sign to 32 bits; the reader keeps the
//                          low 16 bits
//   string                 packed byte length, then that many bytes of UTF-8
//   id128                  two u64: low half first (so the 16 bytes are one LE integer)
//   quantised vec3         three u16, each axis mapped linearly onto [min, max]
//   angle16                one u16: degrees wrapped to [0, 360) in 65536 steps

namespace platform {

// A 128-bit identifier (asset ids). Plain value; zero means none.
struct NetId128 {
  uint64_t low = 0;
  uint64_t high = 0;
  friend bool operator==(const NetId128&, const NetId128&) = default;
};

// Longest packed integer: 5 bytes carry 35 bits, of which the 5th byte may use only 4.
inline constexpr size_t kMaxPackedBytes = 5;

// Bytes that WritePacked(value) produces: 1..5.
constexpr size_t PackedSize(uint32_t value) {
  return value < (1u << 7) ? 1 : value < (1u << 14) ? 2 : value < (1u << 21) ? 3 : value < (1u << 28) ? 4 : 5;
}

// A signed difference as an unsigned value that stays small for small differences of either
// sign (0, -1, 1, -2... become 0, 1, 2, 3...), for WritePacked.
constexpr uint32_t ZigZag(int32_t v) { return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31); }
constexpr int32_t UnZigZag(uint32_t v) { return static_cast<int32_t>(v >> 1) ^ -static_cast<int32_t>(v & 1u); }

// True when `text` is well-formed UTF-8: no overlong forms, no UTF-16 surrogates, nothing
// above U+10FFFF. Embedded NUL bytes are allowed (they are valid UTF-8).
bool IsValidUtf8(std::string_view text);

// ---------------------------------------------------------------------------------------
// Quantisation. Cheap (a multiply and a round), deterministic, and never fails: input out of
// range is clamped and NaN maps to the bottom of the range.
//
// Range to u16: step = (max - min) / 65535, so the reconstruction error is at most step / 2
// (plus the rounding of the result to float: 0.03 mm at 512).
// For a +-512 world-unit battlefield the step is 1.56 cm and the error at most 7.8 mm.
// Requires max > min (a programming error otherwise, caught by an assertion).
uint16_t QuantizeToU16(float value, float min, float max);
float DequantizeFromU16(uint16_t quantized, float min, float max);

// Angle to u16: degrees are wrapped into [0, 360) first, step = 360 / 65536 = 0.0055
// degrees, error at most 0.0027 degrees. Dequantising returns a value in [0, 360).
uint16_t QuantizeAngle(float degrees);
float DequantizeAngle(uint16_t quantized);
inline constexpr float kAngleStepDegrees = 360.0f / 65536.0f;

// ---------------------------------------------------------------------------------------
class NetWriter {
 public:
  NetWriter() = default;
  // Reserves `capacityBytes` up front so the first messages do not allocate either.
  explicit NetWriter(size_t capacityBytes) : buffer_(capacityBytes) {}

  // Empties the buffer (capacity is kept) and clears the error flag.
  void Clear() {
    size_ = 0;
    ok_ = true;
  }

  std::span<const uint8_t> bytes() const { return {buffer_.data(), size_}; }
  size_t size() const { return size_; }
  // False once a value was refused (see the failure model above): do not send the bytes.
  bool ok() const { return ok_; }

  void WriteU8(uint8_t value) { *Extend(1) = value; }
  void WriteBool(bool value) { *Extend(1) = value ? 1 : 0; }
  void WriteU16(uint16_t value) { StoreLittleEndian(Extend(2), value, 2); }
  void WriteU32(uint32_t value) { StoreLittleEndian(Extend(4), value, 4); }
  void WriteU64(uint64_t value) { StoreLittleEndian(Extend(8), value, 8); }
  // A NaN or infinity is refused (0 is written): no receiver would accept it.
  void WriteFloat(float value);
  void WriteVec3(const glm::vec3& value);

  void WritePacked(uint32_t value);
  void WritePackedSigned(int32_t value) { WritePacked(static_cast<uint32_t>(value)); }
  void WritePackedInt16(int16_t value) { WritePackedSigned(value); }

  // A string longer than `maxBytes` (at most kMaxStringBytes) or not UTF-8 is refused: an
  // empty string is written in its place.
  void WriteString(std::string_view text, size_t maxBytes = kMaxStringBytes);
  void WriteId128(const NetId128& id);
  void WriteBytes(std::span<const uint8_t> bytes);

  // Position quantised per axis onto [min, max] (6 bytes); see QuantizeToU16 for precision.
  void WriteQuantizedVec3(const glm::vec3& value, const glm::vec3& min, const glm::vec3& max);
  // Angle in degrees (any value; wrapped), 2 bytes; see QuantizeAngle for precision.
  void WriteAngle16(float degrees) { WriteU16(QuantizeAngle(degrees)); }

 private:
  // The vector is storage only (its size is the capacity); size_ is what was written. Growing
  // through resize() on every field costs a call and a memset each time.
  uint8_t* Extend(size_t count) {
    if (buffer_.size() - size_ < count) Grow(count);
    uint8_t* out = buffer_.data() + size_;
    size_ += count;
    return out;
  }
  void Grow(size_t count);
  static void StoreLittleEndian(uint8_t* out, uint64_t value, int count) {
    for (int i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  }

  std::vector<uint8_t> buffer_;
  size_t size_ = 0;
  bool ok_ = true;
};

// ---------------------------------------------------------------------------------------
class NetReader {
 public:
  NetReader() = default;
  explicit NetReader(std::span<const uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}

  // False once any read failed; stays false.
  bool ok() const { return ok_; }
  size_t position() const { return position_; }
  size_t remaining() const { return size_ - position_; }
  // True when every byte was read and nothing failed: the check for "exactly this message".
  bool Complete() const { return ok_ && position_ == size_; }
  // Marks the message malformed, for a handler that finds a value it cannot accept (an
  // index out of range, an unknown enum): the caller then treats it like a truncated one.
  void Fail() { ok_ = false; }

  uint8_t ReadU8();
  // 0 or 1; any other byte is malformed.
  bool ReadBool();
  uint16_t ReadU16() { return static_cast<uint16_t>(ReadLittleEndian(2)); }
  uint32_t ReadU32() { return static_cast<uint32_t>(ReadLittleEndian(4)); }
  uint64_t ReadU64() { return ReadLittleEndian(8); }
  // A NaN or infinity is malformed: no field of ours carries one, and letting it through
  // would poison physics and interpolation on the receiver.
  float ReadFloat();
  glm::vec3 ReadVec3();

  // Malformed: more than 5 bytes, a 5th byte with bits beyond the 32nd, or a non-minimal
  // form (a needless trailing 0x00 group), so every value has exactly one encoding.
  uint32_t ReadPacked();
  int32_t ReadPackedSigned() { return static_cast<int32_t>(ReadPacked()); }
  // Keeps the low 16 bits of the packed value, as the widened form asks.
  int16_t ReadPackedInt16() { return static_cast<int16_t>(static_cast<uint16_t>(ReadPacked() & 0xFFFFu)); }

  // Malformed: a length over `maxBytes` (at most kMaxStringBytes), fewer bytes left than the
  // length, or bytes that are not UTF-8. The view points into the reader's bytes.
  std::string_view ReadString(size_t maxBytes = kMaxStringBytes);
  // Same, copied into `out` (which keeps its capacity); `out` is emptied on failure.
  void ReadString(std::string& out, size_t maxBytes = kMaxStringBytes);
  NetId128 ReadId128();
  // `count` raw bytes, or an empty span (and failure) when fewer are left.
  std::span<const uint8_t> ReadBytes(size_t count);

  glm::vec3 ReadQuantizedVec3(const glm::vec3& min, const glm::vec3& max);
  float ReadAngle16() { return DequantizeAngle(ReadU16()); }

 private:
  uint64_t ReadLittleEndian(size_t count) {
    if (!ok_ || size_ - position_ < count) {
      ok_ = false;
      return 0;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) value |= uint64_t{data_[position_ + i]} << (8 * i);
    position_ += count;
    return value;
  }

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t position_ = 0;
  bool ok_ = true;
};

}  // namespace platform
