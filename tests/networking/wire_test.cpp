// Wire format: exact encodings (other builds and the fuzz corpus depend on them), round
// trips, and clean failure on malformed input.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/networking.h"

namespace platform {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(std::span<const uint8_t> span) { return Bytes(span.begin(), span.end()); }

Bytes Concat(Bytes a, const std::string& text) {
  a.insert(a.end(), text.begin(), text.end());
  return a;
}

// Seven bits go in each byte, lowest group first, with 0x80 on every byte but the last. 300 is 2 *
// 128 + 44: 44 | 0x80 gives 0xAC, then 0x02. The larger values pair the last number of one length
// with the first of the next, as 127 and 128 do.
TEST(WirePacked, EncodesUnsignedLeb128AndReadsItBack) {
  struct Case {
    uint32_t value;
    Bytes encoded;
  };
  const Case cases[] = {
      {0, {0x00}},
      {1, {0x01}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x80, 0x80, 0x01}},
      {(1u << 21) - 1, {0xFF, 0xFF, 0x7F}},
      {1u << 21, {0x80, 0x80, 0x80, 0x01}},
      {(1u << 28) - 1, {0xFF, 0xFF, 0xFF, 0x7F}},
      {1u << 28, {0x80, 0x80, 0x80, 0x80, 0x01}},
      {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
  };
  NetWriter writer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    writer.Clear();
    writer.WritePacked(c.value);
    EXPECT_EQ(ToBytes(writer.bytes()), c.encoded);
    EXPECT_EQ(PackedSize(c.value), c.encoded.size());
    NetReader reader(c.encoded);
    EXPECT_EQ(reader.ReadPacked(), c.value);
    EXPECT_TRUE(reader.Complete());
  }
}

// There is no zigzag step, so a small negative number costs the full five bytes: -1 goes out as
// 0xFFFFFFFF. For -784140633 the pattern is 2^32 - 784140633 = 3510826663.
TEST(WirePacked, SignedValuesTravelAsTheirTwosComplementPattern) {
  struct Case {
    int32_t value;
    uint32_t pattern;
  };
  const Case cases[] = {
      {0, 0u},
      {-1, 0xFFFFFFFFu},
      {-2, 0xFFFFFFFEu},
      {std::numeric_limits<int32_t>::min(), 0x80000000u},
      {std::numeric_limits<int32_t>::max(), 0x7FFFFFFFu},
      {-784140633, 3510826663u},  // an identifier the game sends; the pattern is what peers see
      {-18503651, 4276463645u},
  };
  NetWriter writer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    writer.Clear();
    writer.WritePackedSigned(c.value);
    // A reader moves on as it reads, so the two views of the same bytes need a reader apiece.
    NetReader asUnsigned(writer.bytes());
    EXPECT_EQ(asUnsigned.ReadPacked(), c.pattern);
    NetReader asSigned(writer.bytes());
    EXPECT_EQ(asSigned.ReadPackedSigned(), c.value);
    EXPECT_TRUE(asSigned.Complete());
  }
}

TEST(WirePacked, Int16IsWidenedWithItsSignAndTheReceiverKeepsTheLow16Bits) {
  NetWriter writer;
  NetWriter widened;
  for (const int16_t value : {int16_t{-32768}, int16_t{-123}, int16_t{-1}, int16_t{0}, int16_t{1}, int16_t{32767}}) {
    SCOPED_TRACE(value);
    writer.Clear();
    writer.WritePackedInt16(value);
    // The int16 writer must emit the very bytes of the int32 one: -123 is sign-extended first, not
    // sent as the shorter 65413.
    widened.Clear();
    widened.WritePackedSigned(value);
    EXPECT_EQ(ToBytes(writer.bytes()), ToBytes(widened.bytes()));
    NetReader reader(writer.bytes());
    EXPECT_EQ(reader.ReadPackedInt16(), value);
    EXPECT_TRUE(reader.Complete());
  }
  // A sender that fills the high bits differently still means the same 16-bit value.
  const std::pair<uint32_t, int16_t> foreign[] = {
      {0x0001FFFFu, -1}, {0x12345678u, 0x5678}, {0xFFFF8000u, -32768}, {40000u, -25536}};
  // The high half is ignored, not treated as an error: 0x0001FFFF keeps 0xFFFF, which is -1, and
  // 40000 becomes 40000 - 65536 = -25536.
  for (const auto& [sent, kept] : foreign) {
    SCOPED_TRACE(sent);
    writer.Clear();
    writer.WritePacked(sent);
    NetReader reader(writer.bytes());
    EXPECT_EQ(reader.ReadPackedInt16(), kept);
    EXPECT_TRUE(reader.Complete());
  }
}

TEST(WireString, IsAPackedLengthThenUtf8Bytes) {
  // Takes three-byte characters while a whole one fits, then pads with single bytes, so the text
  // ends exactly at the cap without a cut character.
  std::string multiByteAtCap;
  while (multiByteAtCap.size() + 3 <= kMaxStringBytes) multiByteAtCap += "\xE2\x82\xAC";  // U+20AC
  multiByteAtCap.append(kMaxStringBytes - multiByteAtCap.size(), 'x');
  const std::string cases[] = {
      "",
      "Tank",
      "\xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9 \xE5\x9D\xA6\xE5\x85\x8B \xF0\x9F\x9A\x80",  // Ünïcødé 坦克 🚀
      std::string("a\0b", 3),  // NUL is valid UTF-8 and must survive
      std::string(kMaxStringBytes, 'a'),
      multiByteAtCap,
  };
  NetWriter writer;
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.size());
    writer.Clear();
    writer.WriteString(text);
    ASSERT_TRUE(writer.ok());
    NetWriter expected;
    // The prefix counts bytes, not characters: a lone U+20AC would have length 3.
    expected.WritePacked(static_cast<uint32_t>(text.size()));
    EXPECT_EQ(ToBytes(writer.bytes()), Concat(ToBytes(expected.bytes()), text));

    NetReader reader(writer.bytes());
    EXPECT_EQ(reader.ReadString(), text);
    EXPECT_TRUE(reader.Complete());
    NetReader copying(writer.bytes());
    std::string copy = "stale";
    copying.ReadString(copy);
    EXPECT_EQ(copy, text);
  }
}

// A refused text goes out as an empty string and marks the writer as failed. The length field is
// still written, so the fields after it stay where the reader looks for them; without it the 42
// below would be taken for a string length.
TEST(WireString, WriterRefusesWhatNoReaderWouldAcceptButStaysParseable) {
  struct Case {
    const char* name;
    std::string text;
    size_t cap;
  };
  const Case cases[] = {
      {"one byte over the cap", std::string(kMaxStringBytes + 1, 'a'), kMaxStringBytes},
      {"over a caller's smaller cap", "abcdef", 4},
      {"invalid UTF-8", "ab\xFF", kMaxStringBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetWriter writer;
    writer.WriteString(c.text, c.cap);
    writer.WriteU8(42);
    EXPECT_FALSE(writer.ok());
    NetReader reader(writer.bytes());
    EXPECT_EQ(reader.ReadString(), "");
    EXPECT_EQ(reader.ReadU8(), 42);
    EXPECT_TRUE(reader.Complete());
  }
}

TEST(WireFixed, FieldsAreLittleEndianAndRoundTrip) {
  NetWriter writer;
  writer.WriteU8(0xAB);
  writer.WriteBool(true);
  writer.WriteBool(false);
  writer.WriteU16(0x1234);
  writer.WriteU32(0xDEADBEEF);
  writer.WriteU64(0x0102030405060708ull);
  writer.WriteFloat(1.0f);
  writer.WriteVec3({-0.0f, 1e-40f, FLT_MAX});  // sign of zero and a denormal survive
  writer.WriteId128({0x1111111111111111ull, 0x2222222222222222ull});
  ASSERT_TRUE(writer.ok());

  const Bytes expected = {
      0xAB, 0x01, 0x00, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
      0x00, 0x00, 0x80, 0x3F,                          // 1.0f
      0x00, 0x00, 0x00, 0x80, 0xC2, 0x16, 0x01, 0x00,  // -0.0f, 1e-40f
      0xFF, 0xFF, 0x7F, 0x7F,                          // FLT_MAX
      0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,  // low half first
      0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22,
  };
  // Comparing the whole buffer pins field order, byte order and the lack of padding: 0x1234 must
  // appear as 34 12, and a bool takes one byte.
  EXPECT_EQ(ToBytes(writer.bytes()), expected);

  NetReader reader(writer.bytes());
  EXPECT_EQ(reader.ReadU8(), 0xAB);
  EXPECT_TRUE(reader.ReadBool());
  EXPECT_FALSE(reader.ReadBool());
  EXPECT_EQ(reader.ReadU16(), 0x1234);
  EXPECT_EQ(reader.ReadU32(), 0xDEADBEEF);
  EXPECT_EQ(reader.ReadU64(), 0x0102030405060708ull);
  EXPECT_EQ(reader.ReadFloat(), 1.0f);
  const glm::vec3 v = reader.ReadVec3();
  // -0.0f == 0.0f holds, so only the sign bit can tell whether the sign got through.
  EXPECT_TRUE(std::signbit(v.x));
  EXPECT_EQ(v.y, 1e-40f);
  EXPECT_EQ(v.z, FLT_MAX);
  EXPECT_EQ(reader.ReadId128(), (NetId128{0x1111111111111111ull, 0x2222222222222222ull}));
  EXPECT_TRUE(reader.Complete());
}

TEST(WireFixed, WriterRefusesNonFiniteFloats) {
  for (const float value : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
    NetWriter writer;
    writer.WriteFloat(value);
    EXPECT_FALSE(writer.ok());
    // The refused value is replaced by 0.0f, four bytes that read back without error, so the
    // layout survives as it does for a refused string.
    NetReader reader(writer.bytes());
    EXPECT_EQ(reader.ReadFloat(), 0.0f);
    EXPECT_TRUE(reader.Complete());
  }
}

TEST(WireMalformed, EveryReadFailsCleanlyAndTheFailureSticks) {
  struct Case {
    const char* name;
    Bytes bytes;
    // Performs the read; true when it returned the zero / empty value.
    std::function<bool(NetReader&)> readReturnsZero;
  };
  auto packed = [](NetReader& r) { return r.ReadPacked() == 0; };
  auto string = [](NetReader& r) { return r.ReadString().empty(); };
  auto floating = [](NetReader& r) { return r.ReadFloat() == 0.0f; };
  Bytes overCap;
  {
    NetWriter w;
    w.WritePacked(kMaxStringBytes + 1);
    overCap = Concat(ToBytes(w.bytes()), std::string(kMaxStringBytes + 1, 'a'));
  }
  // Five bytes offer 35 bits, so the fifth may hold only four: 0x0F is its largest value and 0x1F
  // would set bit 32. {0x80, 0x00} would give zero even if it were accepted, so only the ok()
  // check below exposes it. The quantised vec3 has x and y complete at their maximum, yet the
  // result must be zero in all three components.
  const Case cases[] = {
      {"packed: empty input", {}, packed},
      {"packed: truncated", {0x80}, packed},
      {"packed: truncated after four bytes", {0xFF, 0xFF, 0xFF, 0xFF}, packed},
      {"packed: six bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, packed},
      {"packed: fifth byte has bits beyond 32", {0xFF, 0xFF, 0xFF, 0xFF, 0x1F}, packed},
      {"packed: fifth byte asks for more", {0xFF, 0xFF, 0xFF, 0xFF, 0x8F, 0x00}, packed},
      {"packed: non-minimal zero", {0x80, 0x00}, packed},
      {"packed: non-minimal 127", {0xFF, 0x00}, packed},
      {"packed int16: truncated", {0xFF}, [](NetReader& r) { return r.ReadPackedInt16() == 0; }},
      {"string: truncated", {0x05, 'a', 'b', 'c'}, string},
      {"string: over the cap", overCap, string},
      {"string: over a caller's cap", {0x05, 'a', 'b', 'c', 'd', 'e'},
       [](NetReader& r) { return r.ReadString(4).empty(); }},
      {"string: bad length", {0x80}, string},
      {"string: lone continuation byte", {0x02, 'a', 0x80}, string},
      {"string: overlong slash", {0x02, 0xC0, 0xAF}, string},
      {"string: UTF-16 surrogate", {0x03, 0xED, 0xA0, 0x80}, string},
      {"string: above U+10FFFF", {0x04, 0xF4, 0x90, 0x80, 0x80}, string},
      {"string: sequence cut by its length", {0x02, 'a', 0xE2, 0x82}, string},
      {"string copy: truncated", {0x03, 'a'}, [](NetReader& r) {
         // The target must end up empty, keeping neither its old text nor the 'a' that did arrive.
         std::string out = "stale";
         r.ReadString(out);
         return out.empty();
       }},
      {"float: truncated", {0x00, 0x00, 0x80}, floating},
      {"float: NaN", {0x00, 0x00, 0xC0, 0x7F}, floating},
      {"float: infinity", {0x00, 0x00, 0x80, 0x7F}, floating},
      {"vec3: truncated in z", Bytes(11, 0), [](NetReader& r) { return r.ReadVec3() == glm::vec3(0.0f); }},
      {"u8: empty", {}, [](NetReader& r) { return r.ReadU8() == 0; }},
      {"u16: truncated", {0x01}, [](NetReader& r) { return r.ReadU16() == 0; }},
      {"u32: truncated", {1, 2, 3}, [](NetReader& r) { return r.ReadU32() == 0; }},
      {"u64: truncated", Bytes(7, 0xFF), [](NetReader& r) { return r.ReadU64() == 0; }},
      {"bool: neither 0 nor 1", {0x02}, [](NetReader& r) { return !r.ReadBool(); }},
      {"id128: truncated", Bytes(15, 0xFF), [](NetReader& r) { return r.ReadId128() == NetId128{}; }},
      {"bytes: fewer left than asked", {1, 2, 3}, [](NetReader& r) { return r.ReadBytes(4).empty(); }},
      {"quantised vec3: truncated", Bytes(5, 0xFF),
       [](NetReader& r) { return r.ReadQuantizedVec3(glm::vec3(-1), glm::vec3(1)) == glm::vec3(0.0f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = c.bytes;
    bytes.push_back(0x07);  // a valid byte after the fault must not be readable any more
    // The extra byte lies in the buffer but outside this span, so this reader meets the input
    // exactly as listed.
    NetReader reader(std::span<const uint8_t>(bytes.data(), c.bytes.size()));
    EXPECT_TRUE(c.readReturnsZero(reader));
    EXPECT_FALSE(reader.ok());
    // The second reader does see the extra byte, which can complete a truncated case: {0x80}
    // becomes {0x80, 0x07}, a valid 896. Its result is thus ignored, and the check for stickiness
    // applies only where the fault remains.
    NetReader sticky(bytes);
    c.readReturnsZero(sticky);
    if (!sticky.ok()) {
      EXPECT_EQ(sticky.ReadU8(), 0);
      EXPECT_FALSE(sticky.ok());
    }
    EXPECT_FALSE(reader.Complete());
  }
}

TEST(WireMalformed, HandlerCanRejectAValueItCannotAccept) {
  const Bytes bytes = {0x09};
  NetReader reader(bytes);
  EXPECT_EQ(reader.ReadU8(), 9);
  // The input is used up by now, so without the failure mark Complete() would report success. A
  // handler's refusal thereby shows up in the same check as a decoding fault.
  reader.Fail();
  EXPECT_FALSE(reader.ok());
  EXPECT_FALSE(reader.Complete());
}

TEST(WireQuantize, PositionsStayWithinHalfAStepAndClampOutsideTheRange) {
  constexpr float kMin = -512.0f;
  constexpr float kMax = 512.0f;
  // The 65536 codes span 65535 steps, so both ends of the range are exact. Here a step is 1024 /
  // 65535, about 0.0156, and rounding to the nearest code loses at most half of it.
  const float halfStep = (kMax - kMin) / 65535.0f / 2.0f;
  for (float v = kMin; v <= kMax; v += 0.377f) {
    const float back = DequantizeFromU16(QuantizeToU16(v, kMin, kMax), kMin, kMax);
    ASSERT_LE(std::fabs(back - v), halfStep + 4e-5f) << v;  // plus float rounding near 512
  }
  const std::pair<float, uint16_t> edges[] = {
      {kMin, 0}, {kMax, 65535}, {-1e9f, 0}, {1e9f, 65535}, {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 65535}, {0.0f, 32768}};
  // Out-of-range values clamp to the nearer end. NaN has no nearer end, as comparisons with it are
  // false, and must give 0. 0.0f lies at 32767.5 and rounds up to 32768.
  for (const auto& [value, quantized] : edges) EXPECT_EQ(QuantizeToU16(value, kMin, kMax), quantized) << value;

  NetWriter writer;
  writer.WriteQuantizedVec3({-12.34f, 0.5f, 511.0f}, glm::vec3(kMin), glm::vec3(kMax));
  EXPECT_EQ(writer.size(), 6u);
  NetReader reader(writer.bytes());
  // The range is not part of the message, whose 6 bytes are three 16-bit codes; reader and writer
  // must be given the same one.
  const glm::vec3 back = reader.ReadQuantizedVec3(glm::vec3(kMin), glm::vec3(kMax));
  EXPECT_TRUE(reader.Complete());
  EXPECT_NEAR(back.x, -12.34f, halfStep);
  EXPECT_NEAR(back.y, 0.5f, halfStep);
  EXPECT_NEAR(back.z, 511.0f, halfStep);
}

TEST(WireQuantize, AnglesWrapIntoOneTurnWithinHalfAStep) {
  const std::pair<float, uint16_t> cases[] = {
      {0.0f, 0}, {90.0f, 16384}, {180.0f, 32768}, {-90.0f, 49152}, {360.0f, 0}, {720.0f, 0},
      {-720.0f, 0}, {359.999f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 0}};
  // A turn has 65536 steps, not 65535, because 0 and 360 degrees are the same angle. 90 gives 90 /
  // 360 * 65536 = 16384; -90 wraps to 270 and gives 49152. 359.999 scales to about 65535.8, rounds
  // to 65536 and must wrap to 0.
  for (const auto& [degrees, quantized] : cases) EXPECT_EQ(QuantizeAngle(degrees), quantized) << degrees;

  for (float degrees = -1000.0f; degrees <= 1000.0f; degrees += 0.731f) {
    const float back = DequantizeAngle(QuantizeAngle(degrees));
    ASSERT_GE(back, 0.0f);
    // The highest code, 65535, stands one step short of a full turn, so 360 itself cannot come
    // back.
    ASSERT_LT(back, 360.0f);
    // The two angles may be several turns apart: -1000 returns as about 80, a gap of 1080, which
    // fmod brings close to 0 or just under 360. The min then takes the shorter way round.
    float diff = std::fmod(std::fabs(back - degrees), 360.0f);
    diff = std::min(diff, 360.0f - diff);
    ASSERT_LE(diff, kAngleStepDegrees / 2.0f + 1e-3f) << degrees;
  }
  NetWriter writer;
  writer.WriteAngle16(-90.0f);
  NetReader reader(writer.bytes());
  EXPECT_FLOAT_EQ(reader.ReadAngle16(), 270.0f);
  EXPECT_TRUE(reader.Complete());
}

}  // namespace
}  // namespace platform
