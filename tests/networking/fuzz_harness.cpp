/*
 * Checks message decoding by round trip: each handler writes back the values it reads, and Run
 * compares the rebuilt bytes with the input. The handlers only record, through the shared writer,
 * call count and last type; Run resets the writer and type before each dispatch and judges the
 * result afterwards. WriteRandomMessage produces input in the same field order as the handlers
 * read it, and Mutate damages such input to reach the rejecting paths. A change to one message's
 * layout therefore has to be made in both its handler and its generator case.
 */
#include "fuzz_harness.h"

#include <algorithm>
#include <cfloat>

namespace platform::fuzz {
namespace {

// Appends whole pieces only, so no character is cut in half. A piece that would pass maxBytes ends
// the text early: at 31 of 32 bytes, a two-byte piece leaves it at 31. The lengths are listed
// separately because the last piece is a zero byte, which strlen would count as empty.
void WriteRandomUtf8(std::mt19937_64& rng, NetWriter& out, size_t maxBytes) {
  static const char* const kPieces[] = {"a", "Z", "7", " ", "\xC3\xA9", "\xD0\x96", "\xE2\x82\xAC",
                                        "\xE5\x9D\xA6", "\xF0\x9F\x9A\x80", "\0"};
  static const size_t kLengths[] = {1, 1, 1, 1, 2, 2, 3, 3, 4, 1};
  std::string text;
  const size_t target = rng() % (maxBytes + 1);
  for (int guard = 0; guard < 64 && text.size() < target; ++guard) {
    const size_t pick = rng() % std::size(kPieces);
    if (text.size() + kLengths[pick] > maxBytes) break;
    text.append(kPieces[pick], kLengths[pick]);
  }
  out.WriteString(text, maxBytes);
}

// Four of six draws are edge values: both zeros, a subnormal and the largest finite float.
// Negative zero matters because it equals zero as a number but differs in its bytes, which is what
// Run compares. NaN and infinity are not generated here.
float RandomFloat(std::mt19937_64& rng) {
  switch (rng() % 6) {
    case 0: return 0.0f;
    case 1: return -0.0f;
    case 2: return 1e-40f;
    case 3: return FLT_MAX;
    default: return std::uniform_real_distribution<float>(-1e6f, 1e6f)(rng);
  }
}

// Spread over every encoded length, 1 to 5 bytes.
uint32_t RandomPacked(std::mt19937_64& rng) { return static_cast<uint32_t>(rng()) >> (rng() % 32); }

// Braces evaluate their elements from left to right, so a given seed yields the same vector with
// every compiler; function arguments would not promise that order.
glm::vec3 RandomVec3(std::mt19937_64& rng) { return {RandomFloat(rng), RandomFloat(rng), RandomFloat(rng)}; }

}  // namespace

// The handlers capture `this`, so the harness must stay at its address for as long as its
// dispatcher is used.
Harness::Harness(const DispatcherConfig& config) : dispatcher_(config) {
  dispatcher_.SetKickHandler([this](ConnectionId, std::string_view) { ++kicks_; });
  dispatcher_.Register(kScript, "Script", [this](ConnectionId, NetReader& r) { ReadScript(r); });
  dispatcher_.Register(kJoin, "Join", [this](ConnectionId, NetReader& r) { ReadJoin(r); });
  dispatcher_.Register(kList, "List", [this](ConnectionId, NetReader& r) { ReadList(r); });
  dispatcher_.Register(kPose, "Pose", [this](ConnectionId, NetReader& r) { ReadPose(r); });
  dispatcher_.Register(
      kPrefix, "Prefix",
      [this](ConnectionId, NetReader& r) {
        ++calls_;
        lastType_ = kPrefix;
        WriteMessageHeader(reencoded_, kPrefix);
        reencoded_.WriteU8(r.ReadU8());
      },
      MessageLength::AllowTrailing);
  dispatcher_.Register(kWide, "Wide", [this](ConnectionId, NetReader& r) {
    ++calls_;
    lastType_ = kWide;
    WriteMessageHeader(reencoded_, kWide);
    reencoded_.WritePacked(r.ReadPacked());
  });
}

// Reads pairs until the message ends or a read fails; a script with no pairs is valid. The op byte
// is written back whole although only its remainder selects the reader: 27 % 12 is 3, a u32, but
// the rebuilt byte must still be 27.
void Harness::ReadScript(NetReader& r) {
  ++calls_;
  lastType_ = kScript;
  WriteMessageHeader(reencoded_, kScript);
  while (r.ok() && r.remaining() > 0) {
    const uint8_t op = r.ReadU8();
    reencoded_.WriteU8(op);
    switch (op % kScriptOps) {
      case 0: reencoded_.WriteU8(r.ReadU8()); break;
      case 1: reencoded_.WriteBool(r.ReadBool()); break;
      case 2: reencoded_.WriteU16(r.ReadU16()); break;
      case 3: reencoded_.WriteU32(r.ReadU32()); break;
      case 4: reencoded_.WriteU64(r.ReadU64()); break;
      case 5: reencoded_.WriteFloat(r.ReadFloat()); break;
      case 6: reencoded_.WriteVec3(r.ReadVec3()); break;
      case 7: reencoded_.WritePacked(r.ReadPacked()); break;
      case 8: reencoded_.WriteString(r.ReadString()); break;
      case 9: reencoded_.WriteId128(r.ReadId128()); break;
      case 10: reencoded_.WriteQuantizedVec3(r.ReadQuantizedVec3(kPoseMin, kPoseMax), kPoseMin, kPoseMax); break;
      default: {
        const uint8_t count = r.ReadU8();
        // Fail does not leave the case: the lines below still run, and the loop stops at its next
        // r.ok() test.
        if (count > 32) r.Fail();
        reencoded_.WriteU8(count);
        reencoded_.WriteBytes(r.ReadBytes(count));
        break;
      }
    }
  }
}

void Harness::ReadJoin(NetReader& r) {
  ++calls_;
  lastType_ = kJoin;
  const int16_t templateId = r.ReadPackedInt16();
  const std::string_view name = r.ReadString(32);
  WriteMessageHeader(reencoded_, kJoin);
  reencoded_.WritePackedInt16(templateId);
  reencoded_.WriteString(name, 32);
}

// A count above kMaxListItems fails the reader before the loop, so no item is read for it. A list
// shorter than its count stops after the first item that fails.
void Harness::ReadList(NetReader& r) {
  ++calls_;
  lastType_ = kList;
  WriteMessageHeader(reencoded_, kList);
  const uint16_t count = r.ReadU16();
  if (count > kMaxListItems) r.Fail();
  reencoded_.WriteU16(count);
  for (uint16_t i = 0; i < count && r.ok(); ++i) {
    reencoded_.WritePacked(r.ReadPacked());
    reencoded_.WritePacked(r.ReadPacked());
    reencoded_.WriteVec3(r.ReadVec3());
  }
}

void Harness::ReadPose(NetReader& r) {
  ++calls_;
  lastType_ = kPose;
  WriteMessageHeader(reencoded_, kPose);
  reencoded_.WritePacked(r.ReadPacked());
  reencoded_.WriteQuantizedVec3(r.ReadQuantizedVec3(kPoseMin, kPoseMax), kPoseMin, kPoseMax);
  reencoded_.WriteAngle16(r.ReadAngle16());
  reencoded_.WriteAngle16(r.ReadAngle16());
  reencoded_.WriteFloat(r.ReadFloat());
}

// failure_ is set only when a check fails and is not cleared by a later success, so it is
// meaningful only right after a false return.
bool Harness::Run(ConnectionId from, std::span<const uint8_t> message, double now) {
  const uint64_t before = calls_;
  reencoded_.Clear();
  lastType_ = 0;
  lastResult_ = dispatcher_.Dispatch(from, message, now);
  const bool handlerRan = calls_ != before;
  const std::span<const uint8_t> rebuilt = reencoded_.bytes();
  switch (lastResult_) {
    case DispatchResult::Handled: {
      // The comma operator stores the reason first and then returns false; the other failure
      // returns work the same way.
      if (!handlerRan) return failure_ = "handled without running a handler", false;
      if (!reencoded_.ok()) return failure_ = "a handled message holds a value the writer refuses", false;
      if (lastType_ == kPrefix) {
        // The size test must come first: this form of std::equal takes its length from the rebuilt
        // bytes alone and would read past a shorter message.
        if (rebuilt.size() > message.size() || !std::equal(rebuilt.begin(), rebuilt.end(), message.begin())) {
          return failure_ = "prefix message did not re-encode to its own first bytes", false;
        }
      } else if (lastType_ == kJoin) {
        // The widened int16 may arrive with foreign high bits; what must hold is that the
        // rebuilt message means the same.
        NetReader original(message.subspan(1));
        // Both readers skip one byte because kJoin has a one-byte header; a type with a two-byte
        // header, such as kWide, would need two.
        NetReader again(rebuilt.subspan(1));
        const int16_t a = original.ReadPackedInt16();
        const int16_t b = again.ReadPackedInt16();
        if (a != b || original.ReadString(32) != again.ReadString(32) || !again.Complete()) {
          return failure_ = "join message did not read back the same after re-encoding", false;
        }
      } else if (!std::equal(rebuilt.begin(), rebuilt.end(), message.begin(), message.end())) {
        // With both ends given, std::equal also compares lengths, so missing or extra bytes fail
        // too.
        return failure_ = "handled message did not re-encode to exactly its own bytes", false;
      }
      return true;
    }
    case DispatchResult::Malformed:
    // These faults show only once the payload is read, so the handler must have run. What it
    // rebuilt may be partial and is not compared.
    case DispatchResult::TrailingBytes:
      if (!handlerRan) return failure_ = "payload fault reported without running the handler", false;
      return true;
    // Every other result, including one added to the enum later, is taken to be a rejection before
    // the handler.
    default:
      if (handlerRan) return failure_ = "message rejected before its handler, yet the handler ran", false;
      return true;
  }
}

// Appends to `out` without clearing it, so the caller must pass an empty writer to get a single
// message.
void WriteRandomMessage(std::mt19937_64& rng, NetWriter& out) {
  switch (rng() % 6) {
    case 0: {
      WriteMessageHeader(out, kScript);
      const int ops = static_cast<int>(rng() % 13);
      for (int i = 0; i < ops; ++i) {
        const auto op = static_cast<uint8_t>(rng());
        out.WriteU8(op);
        switch (op % kScriptOps) {
          case 0: out.WriteU8(static_cast<uint8_t>(rng())); break;
          case 1: out.WriteBool(rng() & 1); break;
          case 2: out.WriteU16(static_cast<uint16_t>(rng())); break;
          case 3: out.WriteU32(static_cast<uint32_t>(rng())); break;
          case 4: out.WriteU64(rng()); break;
          case 5: out.WriteFloat(RandomFloat(rng)); break;
          case 6: out.WriteVec3(RandomVec3(rng)); break;
          case 7: out.WritePacked(RandomPacked(rng)); break;
          case 8: WriteRandomUtf8(rng, out, 48); break;
          case 9: out.WriteId128({rng(), rng()}); break;
          // Scaling brings the ordinary draws down to about ±1000, so they fall both inside and
          // outside the pose box of ±512 by ±64.
          case 10: out.WriteQuantizedVec3(RandomVec3(rng) * 0.001f, kPoseMin, kPoseMax); break;
          default: {
            const auto count = static_cast<uint8_t>(rng() % 33);
            out.WriteU8(count);
            for (uint8_t k = 0; k < count; ++k) out.WriteU8(static_cast<uint8_t>(rng()));
            break;
          }
        }
      }
      break;
    }
    case 1:
      WriteMessageHeader(out, kJoin);
      out.WritePackedInt16(static_cast<int16_t>(rng()));
      WriteRandomUtf8(rng, out, 32);
      break;
    case 2: {
      WriteMessageHeader(out, kList);
      // At most 8 items, well under kMaxListItems.
      const auto count = static_cast<uint16_t>(rng() % 9);
      out.WriteU16(count);
      for (uint16_t i = 0; i < count; ++i) {
        out.WritePacked(RandomPacked(rng));
        out.WritePacked(RandomPacked(rng));
        out.WriteVec3(RandomVec3(rng));
      }
      break;
    }
    case 3:
      WriteMessageHeader(out, kPose);
      out.WritePacked(RandomPacked(rng));
      out.WriteQuantizedVec3(RandomVec3(rng) * 0.001f, kPoseMin, kPoseMax);
      out.WriteAngle16(RandomFloat(rng));
      out.WriteAngle16(RandomFloat(rng));
      out.WriteFloat(RandomFloat(rng));
      break;
    case 4: {
      WriteMessageHeader(out, kPrefix);
      out.WriteU8(static_cast<uint8_t>(rng()));
      const int extra = static_cast<int>(rng() % 9);
      for (int i = 0; i < extra; ++i) out.WriteU8(static_cast<uint8_t>(rng()));
      break;
    }
    default:
      WriteMessageHeader(out, kWide);
      out.WritePacked(RandomPacked(rng));
      break;
  }
}

// Edits build on each other, and truncation or erasure can leave the vector empty; after that only
// insertion and appending have an effect. A replaced byte may draw its old value, so the result
// can equal the input.
void Mutate(std::mt19937_64& rng, std::vector<uint8_t>& bytes) {
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    // Index 0 for an empty vector avoids a modulo by zero and is still a valid place to insert.
    const size_t at = bytes.empty() ? 0 : rng() % bytes.size();
    switch (rng() % 7) {
      case 0:
        if (!bytes.empty()) bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        if (!bytes.empty()) bytes[at] = static_cast<uint8_t>(rng());
        break;
      case 2:
        // The new size is below the old one, so this always shortens a non-empty message.
        bytes.resize(bytes.empty() ? 0 : rng() % bytes.size());
        break;
      case 3:
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(rng()));
        break;
      case 4:
        if (!bytes.empty()) bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      case 5: {
        const int extra = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < extra; ++i) bytes.push_back(static_cast<uint8_t>(rng()));
        break;
      }
      default:
        // Bytes that sit on the edges of the packed and UTF-8 forms.
        if (!bytes.empty()) bytes[at] = (rng() & 1) ? 0x80 : 0xFF;
        break;
    }
  }
}

}  // namespace platform::fuzz
