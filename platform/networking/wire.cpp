/*
 * Checks UTF-8, maps floats and angles to 16-bit steps and back, and encodes or decodes message
 * fields over a flat byte buffer. Writers obtain room through Extend, which calls Grow when the
 * buffer is short; readers advance position_ through the caller's bytes. Fields carry no tags or
 * names, so a reader must make its calls in the writer's order, with the same ranges. Strings pass
 * the same UTF-8 check in both directions.
 */
#include "platform/networking/wire.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

namespace platform {

bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t lead = p[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint32_t codePoint;
    uint32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
      length = 2, codePoint = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, codePoint = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, codePoint = lead & 0x07, minimum = 0x10000;
    } else {
      return false;  // a continuation byte without a lead, or 0xF8..0xFF
    }
    // Keeps the continuation loop inside the text. The subtraction cannot wrap, because i < n
    // holds here.
    if (n - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const uint8_t next = p[i + k];
      if ((next & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // The bytes C0 80 decode to 0, below the two-byte minimum of 0x80, so NUL has only its
    // one-byte form.
    if (codePoint < minimum) return false;                          // overlong
    if (codePoint > 0x10FFFF) return false;                         // beyond Unicode
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return false;   // UTF-16 surrogate
    i += length;
  }
  return true;
}

// On the range -512..512, the value 0 gives t = 0.5, then 32767.5 + 0.5, stored as 32768. That
// reads back as about 0.0078, within half a step.
uint16_t QuantizeToU16(float value, float min, float max) {
  assert(max > min);
  // Written so that NaN fails the first test and lands on `min`.
  if (!(value > min)) return 0;
  if (value >= max) return 65535;
  // Double inside, so the only rounding beyond the step is the final float's own. t is in
  // (0, 1) here, so adding 0.5 and truncating rounds (and avoids a call to lround).
  const double t = (static_cast<double>(value) - min) / (static_cast<double>(max) - min);
  return static_cast<uint16_t>(t * 65535.0 + 0.5);
}

float DequantizeFromU16(uint16_t quantized, float min, float max) {
  return static_cast<float>(min + (static_cast<double>(max) - min) * (quantized / 65535.0));
}

uint16_t QuantizeAngle(float degrees) {
  // Must come first: fmod of an infinity is NaN, and casting NaN to an integer is undefined.
  if (!std::isfinite(degrees)) return 0;
  // In turns, wrapped into [0, 1). Within +-1e9 degrees an integer cast does the wrapping
  // (fmod costs a loop per exponent step); beyond that, floats are whole numbers of degrees
  // and fmod is exact.
  double turns;
  if (std::fabs(degrees) < 1e9f) {
    turns = static_cast<double>(degrees) * (1.0 / 360.0);
    // The cast truncates toward zero, so a negative angle keeps a negative remainder for the step
    // below to lift: -90 gives -0.25 turns, then 0.75, stored as 49152.
    const auto whole = static_cast<int64_t>(turns);
    turns -= static_cast<double>(whole);
  } else {
    turns = std::fmod(static_cast<double>(degrees), 360.0) * (1.0 / 360.0);
  }
  if (turns < 0.0) turns += 1.0;
  // A value just below a full turn rounds to 65536, which wraps to 0: the same direction.
  return static_cast<uint16_t>(static_cast<uint32_t>(turns * 65536.0 + 0.5) & 0xFFFFu);
}

float DequantizeAngle(uint16_t quantized) { return static_cast<float>(quantized) * kAngleStepDegrees; }

// --- NetWriter ---------------------------------------------------------------------------

void NetWriter::Grow(size_t count) {
  // Doubling keeps repeated small appends from reallocating each time, while size_ + count covers
  // one large append. The resize may move the storage, so pointers from an earlier Extend are no
  // longer usable.
  buffer_.resize(std::max({size_ + count, buffer_.size() * 2, size_t{64}}));
}

void NetWriter::WriteFloat(float value) {
  if (!std::isfinite(value)) {
    ok_ = false;
    value = 0.0f;
  }
  WriteU32(std::bit_cast<uint32_t>(value));
}

void NetWriter::WriteVec3(const glm::vec3& value) {
  WriteFloat(value.x);
  WriteFloat(value.y);
  WriteFloat(value.z);
}

void NetWriter::WritePacked(uint32_t value) {
  // PackedSize must agree with the number of bytes the loop emits, since the room is claimed once.
  // For 300 it gives 2, and the bytes are AC 02.
  uint8_t* out = Extend(PackedSize(value));
  while (value >= 0x80) {
    *out++ = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  *out = static_cast<uint8_t>(value);
}

void NetWriter::WriteString(std::string_view text, size_t maxBytes) {
  if (maxBytes > kMaxStringBytes) maxBytes = kMaxStringBytes;
  if (text.size() > maxBytes || !IsValidUtf8(text)) {
    ok_ = false;
    WritePacked(0);
    return;
  }
  WritePacked(static_cast<uint32_t>(text.size()));
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!text.empty()) std::memcpy(Extend(text.size()), text.data(), text.size());
}

void NetWriter::WriteId128(const NetId128& id) {
  WriteU64(id.low);
  WriteU64(id.high);
}

void NetWriter::WriteBytes(std::span<const uint8_t> bytes) {
  if (!bytes.empty()) std::memcpy(Extend(bytes.size()), bytes.data(), bytes.size());
}

// Clamps instead of refusing: unlike WriteVec3, a NaN axis becomes its minimum and ok_ stays as it
// was.
void NetWriter::WriteQuantizedVec3(const glm::vec3& value, const glm::vec3& min, const glm::vec3& max) {
  WriteU16(QuantizeToU16(value.x, min.x, max.x));
  WriteU16(QuantizeToU16(value.y, min.y, max.y));
  WriteU16(QuantizeToU16(value.z, min.z, max.z));
}

// --- NetReader ---------------------------------------------------------------------------

uint8_t NetReader::ReadU8() { return static_cast<uint8_t>(ReadLittleEndian(1)); }

bool NetReader::ReadBool() {
  const uint8_t value = ReadU8();
  if (value > 1) ok_ = false;
  return ok_ && value == 1;
}

float NetReader::ReadFloat() {
  // After a failed ReadU32 the bits are 0, which is finite, so the result is 0.0f with ok_ already
  // false.
  const float value = std::bit_cast<float>(ReadU32());
  if (!std::isfinite(value)) {
    ok_ = false;
    return 0.0f;
  }
  return value;
}

glm::vec3 NetReader::ReadVec3() {
  // Separate locals fix the read order; as arguments of one constructor call, the three reads
  // could run in any order.
  const float x = ReadFloat();
  const float y = ReadFloat();
  const float z = ReadFloat();
  return ok_ ? glm::vec3(x, y, z) : glm::vec3(0.0f);
}

uint32_t NetReader::ReadPacked() {
  if (!ok_) return 0;
  uint32_t value = 0;
  for (size_t i = 0; i < kMaxPackedBytes; ++i) {
    if (position_ == size_) break;  // truncated
    const uint8_t byte = data_[position_];
    // Four earlier groups fill 28 bits, leaving 4 for this byte.
    if (i == kMaxPackedBytes - 1 && byte > 0x0F) break;  // bits beyond 32, or a 6th byte
    value |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
    ++position_;
    if ((byte & 0x80) == 0) {
      // Rejects 80 00, for example, because zero already has the one-byte form 00.
      if (byte == 0 && i > 0) break;  // non-minimal: a needless zero group at the end
      return value;
    }
  }
  ok_ = false;
  return 0;
}

std::string_view NetReader::ReadString(size_t maxBytes) {
  if (maxBytes > kMaxStringBytes) maxBytes = kMaxStringBytes;
  const uint32_t length = ReadPacked();
  // The length comes from the message, so it is checked against the bytes left before a view is
  // built on it.
  if (!ok_ || length > maxBytes || length > remaining()) {
    ok_ = false;
    return {};
  }
  const std::string_view text(reinterpret_cast<const char*>(data_ + position_), length);
  if (!IsValidUtf8(text)) {
    ok_ = false;
    return {};
  }
  position_ += length;
  return text;
}

void NetReader::ReadString(std::string& out, size_t maxBytes) {
  const std::string_view text = ReadString(maxBytes);
  out.assign(text.data(), text.size());
}

NetId128 NetReader::ReadId128() {
  NetId128 id;
  id.low = ReadU64();
  id.high = ReadU64();
  return ok_ ? id : NetId128{};
}

std::span<const uint8_t> NetReader::ReadBytes(size_t count) {
  // Comparing with remaining() avoids adding count to position_, which could overflow for a huge
  // count. A count of 0 succeeds with an empty span, so only ok() tells it from a failure.
  if (!ok_ || remaining() < count) {
    ok_ = false;
    return {};
  }
  const std::span<const uint8_t> bytes(data_ + position_, count);
  position_ += count;
  return bytes;
}

// The range is not in the message: min and max must equal those given to WriteQuantizedVec3, or
// the position comes out wrong with ok() still true.
glm::vec3 NetReader::ReadQuantizedVec3(const glm::vec3& min, const glm::vec3& max) {
  const uint16_t x = ReadU16();
  const uint16_t y = ReadU16();
  const uint16_t z = ReadU16();
  if (!ok_) return glm::vec3(0.0f);
  return {DequantizeFromU16(x, min.x, max.x), DequantizeFromU16(y, min.y, max.y),
          DequantizeFromU16(z, min.z, max.z)};
}

}  // namespace platform
