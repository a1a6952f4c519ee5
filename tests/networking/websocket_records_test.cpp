// The WebSocket link's records: what a message may hold, and which queued poses give way
// when a socket is behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/networking/transport_detail.h"
#include "platform/networking/websocket_link.h"

namespace platform::net_detail {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The defaulted equality compares channel and text, so comparing two vectors of records checks
// count, order and channel at once.
struct Record {
  NetChannel channel;
  std::string text;
  friend bool operator==(const Record&, const Record&) = default;
};

// Records are laid end to end with no separator; only the header before a payload says where it
// ends. One message can therefore be appended to another, as two tests below do.
Bytes Message(const std::vector<Record>& records) {
  Bytes out;
  for (const Record& r : records) AppendRecord(out, r.channel, Text(r.text));
  return out;
}

// Collects the records handed over before the walk ends, even when the walk fails, and passes on
// the walk's verdict through wellFormed if the caller wants it.
std::vector<Record> Read(const Bytes& message, bool* wellFormed = nullptr) {
  std::vector<Record> out;
  const bool ok = ForEachRecord(message, [&](NetChannel channel, std::span<const uint8_t> bytes) {
    out.push_back({channel, std::string(bytes.begin(), bytes.end())});
  });
  if (wellFormed != nullptr) *wellFormed = ok;
  return out;
}

constexpr NetChannel R = NetChannel::Reliable;
constexpr NetChannel U = NetChannel::Unreliable;

TEST(WebSocketRecords, RoundTripKeepsEveryRecordAndItsChannel) {
  const std::vector<Record> records = {{R, "spawn"}, {U, "pose-1"}, {R, "x"}, {U, "pose-2"}};
  bool ok = false;
  EXPECT_EQ(Read(Message(records), &ok), records);
  EXPECT_TRUE(ok);
}

TEST(WebSocketRecords, HeadersGrowWithTheRecordOnly) {
  // One byte for a pose, two for a tick's batch, three for the largest message; the
  // accounting of queued bytes uses the same figure.
  for (const size_t length : {size_t{1}, size_t{63}, size_t{64}, size_t{8191}, size_t{8192}, kMaxMessageBytes}) {
    const std::string text(length, 'x');
    const Bytes message = Message({{U, text}});
    EXPECT_EQ(message.size() - length, WsRecordHeaderBytes(length)) << length;
    // Seven bits per header byte carry the length shifted up by one, the low bit being left for
    // the channel. 63 gives at most 127 and fits one byte; 64 gives 128 and needs two; 8191 gives
    // at most 16383, the last two-byte value.
    EXPECT_EQ(WsRecordHeaderBytes(length), length < 64 ? 1u : length < 8192 ? 2u : 3u) << length;
    EXPECT_EQ(Read(message), (std::vector<Record>{{U, text}})) << length;
  }
}

TEST(WebSocketRecords, MalformedMessagesStopAtTheFaultyRecord) {
  const Bytes good = Message({{R, "ok"}});
  struct Case {
    const char* name;
    Bytes tail;  // after the good record
  };
  const uint32_t big = static_cast<uint32_t>(kMaxMessageBytes + 1) << 1;
  // A three-byte header built by hand: seven bits per byte, lowest first, with 0x80 meaning that
  // more follow.
  Bytes overCap = {static_cast<uint8_t>(big | 0x80), static_cast<uint8_t>((big >> 7) | 0x80),
                   static_cast<uint8_t>(big >> 14)};
  // The payload is there in full, so the cap is the only reason to refuse this record.
  overCap.resize(overCap.size() + kMaxMessageBytes + 1, 0);
  // 9 << 1 promises nine bytes where two follow. 0x85 has its continuation bit set with nothing
  // after it.
  const std::vector<Case> cases = {
      {"empty record", {0}},
      {"length past the end", {9 << 1, 'a', 'b'}},
      {"cut header", {0x85}},
      {"header longer than three bytes", {0x81, 0x80, 0x80, 0x00, 'a'}},
      {"over the message cap", overCap},
  };
  for (const Case& c : cases) {
    Bytes message = good;
    message.insert(message.end(), c.tail.begin(), c.tail.end());
    bool ok = true;
    const std::vector<Record> read = Read(message, &ok);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(read, (std::vector<Record>{{R, "ok"}})) << c.name << ": the records before it still count";
  }
}

TEST(WebSocketRecords, HelloCarriesVersionAndProtocol) {
  uint8_t hello[kHelloBytes];
  EncodeHello(0xA1B2C3D4, hello);
  uint8_t version = 0;
  uint32_t protocol = 0;
  ASSERT_TRUE(DecodeHello(hello, version, protocol));
  EXPECT_EQ(version, kTransportVersion);
  EXPECT_EQ(protocol, 0xA1B2C3D4u);
  EXPECT_FALSE(DecodeHello(std::span<const uint8_t>(hello, kHelloBytes - 1), version, protocol));
  hello[0] = 'W';
  EXPECT_FALSE(DecodeHello(hello, version, protocol));
}

TEST(WebSocketRecords, BackedUpPosesGiveWayOnlyToNewerOnes) {
  struct Case {
    const char* name;
    std::vector<Record> older;  // queued before the last flush
    std::vector<Record> newer;  // queued since
    std::vector<Record> kept;
  };
  const std::vector<Case> cases = {
      {"newer pose supersedes the waiting ones", {{R, "a"}, {U, "p1"}, {R, "b"}, {U, "p2"}}, {{U, "p3"}},
       {{R, "a"}, {R, "b"}, {U, "p3"}}},
      {"no newer pose: the last one must still arrive", {{R, "a"}, {U, "p1"}}, {{R, "b"}},
       {{R, "a"}, {U, "p1"}, {R, "b"}}},
      {"reliable records are never dropped", {{R, "a"}, {R, "b"}}, {{U, "p"}, {R, "c"}},
       {{R, "a"}, {R, "b"}, {U, "p"}, {R, "c"}}},
      {"nothing older", {}, {{U, "p1"}, {U, "p2"}}, {{U, "p1"}, {U, "p2"}}},
  };
  for (const Case& c : cases) {
    Bytes buffer = Message(c.older);
    // The split must fall on a record boundary, since it separates the records that may be dropped
    // from those that may replace them.
    const size_t end = buffer.size();
    const Bytes tail = Message(c.newer);
    buffer.insert(buffer.end(), tail.begin(), tail.end());
    const size_t before = buffer.size();
    // In the first case p1 and p2 go, each a one-byte header and two characters: 13 bytes shrink
    // to 7 and the call returns 6. With nothing older the split is 0, and p1 stays although p2 is
    // newer.
    const size_t dropped = DropSupersededUnreliable(buffer, end);
    EXPECT_EQ(Read(buffer), c.kept) << c.name;
    EXPECT_EQ(before - dropped, buffer.size()) << c.name;
  }
}

}  // namespace
}  // namespace platform::net_detail
