// Message framing and the dispatcher's guard: what reaches a handler, what is dropped and
// logged, when a peer is kicked, and a seeded fuzz loop over the whole path.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fuzz_harness.h"
#include "platform/log.h"
#include "platform/networking.h"

namespace platform {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr MessageType kPair = 1;      // Exact: packed number + string
constexpr MessageType kPrefix = 2;    // AllowTrailing: one u8
constexpr MessageType kChecked = 3;   // Exact: a u8 that must be <= 10
constexpr MessageType kWide = 200;    // needs a two-byte header

// Builds a framed message: the header for `type`, then whatever `body` writes. An empty `body` is
// skipped, so Message(99) is a bare header. The bytes are copied out because the writer ends with
// this call.
Bytes Message(MessageType type, const std::function<void(NetWriter&)>& body = {}) {
  NetWriter writer;
  WriteMessageHeader(writer, type);
  if (body) body(writer);
  return Bytes(writer.bytes().begin(), writer.bytes().end());
}

// Encodes a bare packed number without WriteMessageHeader. A test uses it to put a type above
// kMaxMessageType where the header is read: Packed(256) is reported as unknown type 256.
Bytes Packed(uint32_t value) {
  NetWriter writer;
  writer.WritePacked(value);
  return Bytes(writer.bytes().begin(), writer.bytes().end());
}

// A dispatcher with a few handlers that record what they were given.
struct Recording {
  // The handlers capture `this`, so a Recording must stay where it was built: a copy's handlers
  // would still write to the first object. Pair, Checked and Wide leave the length rule at its
  // default, which reports leftover bytes as a fault.
  explicit Recording(DispatcherConfig config = {}) : dispatcher(config) {
    dispatcher.Register(kPair, "Pair", [this](ConnectionId from, NetReader& r) {
      ++calls;
      const uint32_t number = r.ReadPacked();
      const std::string_view text = r.ReadString();
      // Complete() guards the record, so a short or overlong Pair raises `calls` but leaves no
      // entry in `seen`. The text is copied because a string_view does not own its characters.
      if (r.Complete()) seen.push_back({from, number, std::string(text)});
    });
    dispatcher.Register(
        kPrefix, "Prefix",
        [this](ConnectionId from, NetReader& r) {
          ++calls;
          // Reads a single byte and leaves the rest. AllowTrailing is what keeps those leftovers
          // from being counted as a fault.
          seen.push_back({from, r.ReadU8(), ""});
        },
        MessageLength::AllowTrailing);
    dispatcher.Register(kChecked, "Checked", [this](ConnectionId, NetReader& r) {
      ++calls;
      // Fail() is how a handler rejects a value that was read without trouble: 10 passes, while 11
      // makes Dispatch return Malformed.
      if (r.ReadU8() > 10) r.Fail();
    });
    dispatcher.Register(kWide, "Wide", [this](ConnectionId from, NetReader& r) {
      ++calls;
      seen.push_back({from, r.ReadPacked(), ""});
    });
    // The handler only notes the id and disconnects nobody, so tests can go on sending after a
    // kick. A second kick of the same id would add a second entry.
    dispatcher.SetKickHandler([this](ConnectionId id, std::string_view) { kicked.push_back(id); });
  }
  struct Seen {
    ConnectionId from;
    uint32_t number;
    std::string text;
    // Lets EXPECT_EQ compare whole vectors of records, so order, count, sender and values are
    // checked together.
    bool operator==(const Seen&) const = default;
  };
  MessageDispatcher dispatcher;
  int calls = 0;
  std::vector<Seen> seen;
  std::vector<ConnectionId> kicked;
};

// Runs one message per case through a new dispatcher and checks four things together: the result,
// whether the handler ran, what was logged, and the fault count. Empty, oversized, unroutable and
// unreadable headers are stopped before a handler runs. Malformed payloads and trailing bytes show
// up only after the handler has read, so `handlerRuns` is true for them.
TEST(MessageDispatch, RoutesByTypeAndDropsEverythingElseWithAReason) {
  struct Case {
    const char* name;
    Bytes bytes;
    DispatchResult result;
    bool handlerRuns;
    const char* logged;  // nullptr: nothing logged
  };
  const Bytes pair = Message(kPair, [](NetWriter& w) {
    w.WritePacked(300);
    w.WriteString("tank");
  });
  Bytes trailing = pair;
  trailing.push_back(0x00);
  Bytes oversized = Message(kPrefix);
  // One byte over the cap, 65537 in total. The size counts the header too, so `atCap` below,
  // resized to exactly 65536 bytes, is the largest message that still gets through.
  oversized.resize(kMaxMessageBytes + 1, 0xAA);
  Bytes atCap = Message(kPrefix);
  atCap.resize(kMaxMessageBytes, 0xAA);

  // `logged` is a fragment to look for, not the whole line. In "header cut short", 0x80 alone
  // starts a header that needs another byte. "Truncated payload" has the number but no string, so
  // the handler's second read fails.
  const Case cases[] = {
      {"exact message", pair, DispatchResult::Handled, true, nullptr},
      {"two-byte header", Message(kWide, [](NetWriter& w) { w.WritePacked(7); }), DispatchResult::Handled, true,
       nullptr},
      {"prefix message with extra bytes", Message(kPrefix, [](NetWriter& w) { w.WriteU16(0x0909); }),
       DispatchResult::Handled, true, nullptr},
      {"largest allowed message", atCap, DispatchResult::Handled, true, nullptr},
      {"empty", {}, DispatchResult::Empty, false, "empty message"},
      {"header cut short", {0x80}, DispatchResult::BadHeader, false, "unreadable message header"},
      {"type 0", {0x00, 0x01}, DispatchResult::UnknownType, false, "unknown message type 0"},
      {"unregistered type", Message(99), DispatchResult::UnknownType, false, "unknown message type 99"},
      {"type above the table", Packed(kMaxMessageType + 1), DispatchResult::UnknownType, false,
       "unknown message type 256"},
      {"truncated payload", Message(kPair, [](NetWriter& w) { w.WritePacked(1); }), DispatchResult::Malformed, true,
       "malformed payload for 'Pair'"},
      {"value the handler rejects", Message(kChecked, [](NetWriter& w) { w.WriteU8(11); }),
       DispatchResult::Malformed, true, "malformed payload for 'Checked'"},
      {"trailing garbage", trailing, DispatchResult::TrailingBytes, true, "1 trailing bytes after 'Pair'"},
      {"oversized", oversized, DispatchResult::Oversized, false, "over the 65536-byte cap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder and log for each case keep the fault count at exactly 0 or 1. With a shared
    // dispatcher, faults from earlier cases would add up on connection 4.
    Recording rec;
    LogCapture log;
    EXPECT_EQ(rec.dispatcher.Dispatch(4, c.bytes, 0.0), c.result);
    EXPECT_EQ(rec.calls, c.handlerRuns ? 1 : 0);
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.Contains(LogLevel::Warning, c.logged));
      EXPECT_TRUE(log.Contains("connection 4"));
      EXPECT_EQ(rec.dispatcher.FaultCount(4, 0.0), 1);
    } else {
      EXPECT_TRUE(log.Lines().empty());
      EXPECT_EQ(rec.dispatcher.FaultCount(4, 0.0), 0);
    }
  }
}

// Checks that the header is gone by the time a handler reads, that non-ASCII bytes pass unchanged,
// that the largest uint32_t survives packing, and that connection 0 is an ordinary sender. The
// results of Dispatch need no check of their own, since a dropped message would be absent from
// `seen`.
TEST(MessageDispatch, HandlerSeesTheSenderAndThePayloadOnly) {
  Recording rec;
  rec.dispatcher.Dispatch(3, Message(kPair, [](NetWriter& w) {
                            w.WritePacked(16384);
                            w.WriteString("\xE5\x9D\xA6\xE5\x85\x8B");
                          }),
                          0.0);
  rec.dispatcher.Dispatch(0, Message(kWide, [](NetWriter& w) { w.WritePacked(0xFFFFFFFFu); }), 0.0);
  const std::vector<Recording::Seen> expected = {{3, 16384, "\xE5\x9D\xA6\xE5\x85\x8B"}, {0, 0xFFFFFFFFu, ""}};
  EXPECT_EQ(rec.seen, expected);
}

// A type has one owner until it is unregistered. Clashing, zero, too large and null registrations
// return false, and the clash also logs the name of the present owner. After Unregister(5) the
// name refused before is accepted.
TEST(MessageDispatch, RegistrationRefusesClashesAndBadTypes) {
  LogCapture log;
  MessageDispatcher dispatcher;
  auto noop = [](ConnectionId, NetReader&) {};
  EXPECT_TRUE(dispatcher.Register(5, "Spawn", noop));
  EXPECT_FALSE(dispatcher.Register(5, "Other", noop));
  EXPECT_TRUE(log.Contains(LogLevel::Error, "already registered as 'Spawn'"));
  EXPECT_FALSE(dispatcher.Register(0, "Zero", noop));
  EXPECT_FALSE(dispatcher.Register(kMaxMessageType + 1, "TooBig", noop));
  EXPECT_FALSE(dispatcher.Register(6, "Empty", nullptr));
  EXPECT_TRUE(dispatcher.Unregister(5));
  EXPECT_TRUE(dispatcher.Register(5, "Other", noop));

  // Starts as true so that the final EXPECT_FALSE proves two things: the nested handler really
  // ran, and Register was refused while a dispatch was in progress.
  bool nestedResult = true;
  EXPECT_TRUE(dispatcher.Register(7, "Nested", [&](ConnectionId, NetReader&) {
    nestedResult = dispatcher.Register(8, "Late", noop);
  }));
  dispatcher.Dispatch(1, Message(7), 0.0);
  EXPECT_FALSE(nestedResult);
}

// A batch delivers its messages in order, each as if it had come alone; a frame that is cut
// short, empty or itself a batch ends it with a logged drop, after what came before ran.
TEST(MessageBatch, DeliversInOrderAndStopsAtABadFrame) {
  const Bytes first = Message(kPair, [](NetWriter& w) {
    w.WritePacked(7);
    w.WriteString("a");
  });
  const Bytes second = Message(kWide, [](NetWriter& w) { w.WritePacked(300); });
  // Frames `messages` through MessageBatch, then adds `tail` as raw bytes. The tail goes round
  // Append, which lets a case end in a broken frame after good ones.
  auto batchOf = [](const std::vector<Bytes>& messages, const Bytes& tail = {}) {
    MessageBatch batch;
    for (const Bytes& m : messages) batch.Append(m);
    Bytes bytes(batch.bytes().begin(), batch.bytes().end());
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
  };
  // A complete batch used as a single message of another batch. Its case expects UnknownType and
  // only {7}: the message before it runs, and `second` after it is not delivered.
  MessageBatch nested;
  nested.Append(second);
  const Bytes nestedBytes(nested.bytes().begin(), nested.bytes().end());
  struct Case {
    const char* name;
    Bytes bytes;
    DispatchResult result;
    std::vector<uint32_t> numbers;  // what the handlers saw, in order
    bool dropLogged;
  };
  // A broken frame ends the batch, but a bad payload in a sound frame does not. In the last case
  // the value 11 is rejected and logged, `second` still yields 300, and the packet's result is
  // Handled. Handled for a packet therefore does not mean that each message in it was accepted. In
  // "frame longer than the rest", the tail's 0x09 announces more than the one byte that follows.
  const std::vector<Case> cases = {
      {"two messages", batchOf({first, second}), DispatchResult::Handled, {7, 300}, false},
      {"a run of one type, the type written once", batchOf({first, second, second, second, first}),
       DispatchResult::Handled, {7, 300, 300, 300, 7}, false},
      {"a repeat with no type before it", {static_cast<uint8_t>(kBatchMessageType), 0x03, 0x05},
       DispatchResult::BadHeader, {}, true},
      {"frame longer than the rest", batchOf({first}, {0x09, 0x01}), DispatchResult::BadHeader, {7}, true},
      {"empty frame", batchOf({first}, {0x00}), DispatchResult::BadHeader, {7}, true},
      {"no frames", batchOf({}), DispatchResult::Empty, {}, true},
      {"a batch inside", batchOf({first, nestedBytes, second}), DispatchResult::UnknownType, {7}, true},
      {"a malformed message is dropped alone",
       batchOf({Message(kChecked, [](NetWriter& w) { w.WriteU8(11); }), second}), DispatchResult::Handled, {300}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recording rec;
    LogCapture log;
    // DispatchPacket is the entry point that understands batches. Its result describes the batch,
    // so the numbers seen by the handlers are compared separately to show how far delivery got.
    EXPECT_EQ(rec.dispatcher.DispatchPacket(1, c.bytes, 0.0), c.result);
    std::vector<uint32_t> numbers;
    for (const auto& seen : rec.seen) numbers.push_back(seen.number);
    EXPECT_EQ(numbers, c.numbers);
    // Compared in both directions: a clean batch must log no drop, and a stopped or partly
    // rejected one must log it.
    EXPECT_EQ(c.dropLogged, log.Contains("Dropped message"));
  }
  // Dispatch() takes single messages only: a batch there is an unknown type.
  Recording rec;
  LogCapture log;
  EXPECT_EQ(rec.dispatcher.Dispatch(1, batchOf({first}), 0.0), DispatchResult::UnknownType);
  EXPECT_EQ(rec.calls, 0);
}

// A batch of one message goes out as that message, without the batch's framing; two or
// more go as the batch. Either way the receiver sees the same messages.
TEST(MessageBatch, ALoneMessageLeavesWithoutFraming) {
  const Bytes wide = Message(kWide, [](NetWriter& w) { w.WritePacked(300); });
  MessageBatch batch;
  batch.Append(wide);
  EXPECT_EQ(Bytes(batch.packet().begin(), batch.packet().end()), wide);
  batch.Append(wide);
  EXPECT_EQ(batch.packet().size(), batch.bytes().size());
  Recording rec;
  EXPECT_EQ(rec.dispatcher.DispatchPacket(1, batch.packet(), 0.0), DispatchResult::Handled);
  // Clear() makes the batch usable again from the start. The next packet holds one message, so the
  // three records at the end are two from the batch and one from the lone message.
  batch.Clear();
  batch.Append(wide);
  EXPECT_EQ(rec.dispatcher.DispatchPacket(1, batch.packet(), 0.0), DispatchResult::Handled);
  EXPECT_EQ(rec.seen.size(), 3u);
}

// The tally says where a peer's bytes went: handled messages by type with their whole size,
// the batch's own framing apart, and nothing for a message that was dropped.
TEST(MessageBatch, TallySplitsMessagesFromFraming) {
  const Bytes pair = Message(kPair, [](NetWriter& w) {
    w.WritePacked(7);
    w.WriteString("abc");
  });
  const Bytes wide = Message(kWide, [](NetWriter& w) { w.WritePacked(300); });
  const Bytes bad = Message(kChecked, [](NetWriter& w) { w.WriteU8(11); });
  MessageBatch batch;
  // The order matters: the two `wide` messages must be neighbours for the second to leave out its
  // type. `bad` is framed properly but rejected by its handler, so its frame is counted as framing
  // while its message is not counted under its type.
  for (const Bytes* m : {&pair, &wide, &wide, &bad}) batch.Append(*m);
  Recording rec;
  LogCapture log;
  rec.dispatcher.DispatchPacket(1, batch.bytes(), 0.0);
  rec.dispatcher.DispatchPacket(1, pair, 0.0);  // alone: no framing
  // Read after both packets, so Pair shows one message from the batch and one sent alone. Both
  // count at full size, because neither follows another Pair in the batch.
  const auto& tally = rec.dispatcher.tally();
  EXPECT_EQ(tally.messages[kPair], 2u);
  EXPECT_EQ(tally.bytes[kPair], 2 * pair.size());
  EXPECT_EQ(tally.messages[kWide], 2u);
  // The second of two alike leaves its two-byte type out.
  EXPECT_EQ(tally.bytes[kWide], 2 * wide.size() - 2);
  EXPECT_EQ(tally.messages[kChecked], 0u);
  // The batch header and one length byte per frame, the dropped one's included.
  EXPECT_EQ(tally.framingBytes, batch.size() - (pair.size() + 2 * wide.size() - 2 + bad.size()));
}

// Each message of a batch pays the budget, so batching is no way around it.
TEST(MessageBatch, EveryFramePaysTheBudget) {
  // The five messages share time 0.0, so nothing is refilled between them. The burst of 3 pays for
  // the first three, and the fourth finds no budget, which makes the packet's result OverBudget.
  DispatcherConfig config;
  config.messagesPerSecond = 1.0;
  config.messageBurst = 3.0;
  Recording rec(config);
  LogCapture log;
  MessageBatch batch;
  for (int i = 0; i < 5; ++i) batch.Append(Message(kWide, [i](NetWriter& w) { w.WritePacked(static_cast<uint32_t>(i)); }));
  EXPECT_EQ(rec.dispatcher.DispatchPacket(1, batch.bytes(), 0.0), DispatchResult::OverBudget);
  EXPECT_EQ(rec.calls, 3);
}

// The window slides with the faults instead of running in fixed blocks. In "spread out", the four
// closest faults span 12 s, for example 0 to 12, so no kick follows. In the last case, the faults
// at 0 and 11 are too old to matter, and the four from 30 to 30.3 reach the limit by themselves.
TEST(MessageGuard, KicksOnlyWhenFaultsCrowdIntoTheWindow) {
  struct Case {
    const char* name;
    std::vector<double> faultTimes;
    bool kicked;
  };
  // Limit 3 in 10 s: the fourth fault within 10 s of the first of those four kicks.
  const Case cases[] = {
      {"four at once", {0, 0, 0, 0}, true},
      {"four within the window", {0, 3, 6, 9.5}, true},
      {"three only", {0, 1, 2}, false},
      {"spread out", {0, 4, 8, 12, 16, 20.5}, false},
      {"slow, then a burst", {0, 11, 30, 30.1, 30.2, 30.3}, true},
  };
  DispatcherConfig config;
  config.faultLimit = 3;
  config.faultWindowSeconds = 10.0;
  // An unregistered type is a fault that needs no payload and runs no handler, so each Dispatch of
  // it adds exactly one fault.
  const Bytes bad = Message(99);
  const Bytes good = Message(kPrefix, [](NetWriter& w) { w.WriteU8(1); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recording rec(config);
    LogCapture log;
    for (const double t : c.faultTimes) {
      rec.dispatcher.Dispatch(2, good, t);  // good messages in between neither count nor forgive
      rec.dispatcher.Dispatch(2, bad, t);
      rec.dispatcher.Dispatch(5, good, t);  // another connection is not affected
    }
    // The comparison is with a list of exactly one id, so it fails on a repeated kick, and also if
    // connection 5, which sent only good messages, were kicked.
    EXPECT_EQ(rec.kicked, c.kicked ? std::vector<ConnectionId>{2} : std::vector<ConnectionId>{});
    EXPECT_EQ(log.Contains(LogLevel::Warning, "Disconnecting connection 2: more than 3 faulty messages"), c.kicked);
  }
}

TEST(MessageGuard, ResetConnectionForgetsThePreviousOwnersFaults) {
  DispatcherConfig config;
  config.faultLimit = 3;
  Recording rec(config);
  LogCapture quiet;
  const Bytes bad = Message(99);
  // Three faults are the most this limit allows without a kick. Without the reset, the one sent
  // afterwards would be the fourth at the same time and would kick.
  for (int i = 0; i < 3; ++i) rec.dispatcher.Dispatch(6, bad, 0.0);
  rec.dispatcher.ResetConnection(6);  // the id now belongs to a new connection
  EXPECT_EQ(rec.dispatcher.FaultCount(6, 0.0), 0);
  rec.dispatcher.Dispatch(6, bad, 0.0);
  EXPECT_TRUE(rec.kicked.empty());
}

TEST(MessageGuard, BudgetAllowsASteadySenderAndCutsOffAFlood) {
  // A token bucket: 20 messages may come at once, then 10 per second are refilled. Messages over
  // budget count as faults, so a sender that keeps flooding also runs into faultLimit.
  DispatcherConfig config;
  config.messagesPerSecond = 10.0;
  config.messageBurst = 20.0;
  config.faultLimit = 10;
  const Bytes good = Message(kPrefix, [](NetWriter& w) { w.WriteU8(1); });
  LogCapture quiet;

  {
    SCOPED_TRACE("steady sender at the sustained rate for a simulated minute");
    Recording rec(config);
    // One message each 0.1 s uses one token, exactly what 10 per second refills. The burst reserve
    // absorbs rounding in the time steps.
    for (int i = 0; i < 600; ++i) ASSERT_EQ(rec.dispatcher.Dispatch(1, good, i * 0.1), DispatchResult::Handled) << i;
    EXPECT_TRUE(rec.kicked.empty());
  }
  {
    SCOPED_TRACE("burst, then refill");
    Recording rec(config);
    int handled = 0;
    // Adds 1 for each handled message. The bucket starts full with 20 tokens and no time passes,
    // so 20 of the 25 get through and 5 are refused.
    for (int i = 0; i < 25; ++i) handled += rec.dispatcher.Dispatch(1, good, 0.0) == DispatchResult::Handled;
    EXPECT_EQ(handled, 20);
    handled = 0;
    for (int i = 0; i < 25; ++i) handled += rec.dispatcher.Dispatch(1, good, 1.0) == DispatchResult::Handled;
    EXPECT_EQ(handled, 10);  // one second refilled 10 tokens
  }
  {
    SCOPED_TRACE("flood of valid-looking messages");
    Recording rec(config);
    LogCapture log;
    int handled = 0;
    // 31 messages in 30 ms refill only 0.3 of a token, so the burst of 20 is all that gets
    // through. The other 11 are faults, and the last of them passes the limit of 10.
    for (int i = 0; i < 31; ++i) handled += rec.dispatcher.Dispatch(1, good, 0.001 * i) == DispatchResult::Handled;
    EXPECT_EQ(handled, 20);
    EXPECT_EQ(rec.kicked, std::vector<ConnectionId>{1});  // the 11th message over budget
    EXPECT_TRUE(log.Contains("over its receive budget"));
    // Budgets are kept per connection: the flood on connection 1 takes nothing from connection 2.
    EXPECT_EQ(rec.dispatcher.Dispatch(2, good, 0.03), DispatchResult::Handled);
  }
  {
    SCOPED_TRACE("byte budget");
    DispatcherConfig bytes = config;
    // Raised so that the message count cannot be what refuses here. The first big message takes
    // 40960 of 65536 bytes and leaves 24576, too little for the second. The small one after it
    // still fits, which shows that a refused message does not use up what is left.
    bytes.messageBurst = 1000.0;
    bytes.bytesPerSecond = 1000.0;
    bytes.byteBurst = 64 * 1024;
    Recording rec(bytes);
    Bytes big = Message(kPrefix);
    big.resize(40 * 1024, 0x01);
    EXPECT_EQ(rec.dispatcher.Dispatch(1, big, 0.0), DispatchResult::Handled);
    EXPECT_EQ(rec.dispatcher.Dispatch(1, big, 0.0), DispatchResult::OverBudget);
    EXPECT_EQ(rec.dispatcher.Dispatch(1, good, 0.0), DispatchResult::Handled);
  }
}

// With 4 slots the valid ids are 0 to 3, so 4 is the first one outside. This is logged as an
// Error, unlike a peer's bad message, which is a Warning, and no handler runs.
TEST(MessageGuard, BadConnectionIdIsAWiringMistakeNotACrash) {
  DispatcherConfig config;
  config.connectionSlots = 4;
  Recording rec(config);
  LogCapture log;
  EXPECT_EQ(rec.dispatcher.Dispatch(4, Message(kPrefix, [](NetWriter& w) { w.WriteU8(1); }), 0.0),
            DispatchResult::BadConnection);
  EXPECT_EQ(rec.calls, 0);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "outside its 4 slots"));
}

// Random bytes, valid messages, and mutations of valid messages, all through one dispatcher:
// nothing crashes, every untouched valid message is handled, every handled message re-encodes
// to itself, and every kind of drop is actually reached.
TEST(MessageFuzz, SeededLoopOfRandomAndMutatedMessages) {
  uint64_t logLines = 0;
  // Counts log lines instead of printing them, since most of the inputs are built to be broken.
  // The total is checked at the end to show that drops were in fact logged.
  const LogSink previous = SetLogSink([&](LogLevel, std::string_view) { ++logLines; });

  DispatcherConfig config;
  config.connectionSlots = 8;
  // Budgets far beyond the load keep OverBudget out of the way, so inputs are judged by their
  // bytes. The fault limit keeps its default, because the test also expects kicks.
  config.messagesPerSecond = 1e9;
  config.messageBurst = 1e9;
  config.bytesPerSecond = 1e12;
  config.byteBurst = 1e12;
  fuzz::Harness harness(config);
  // The fixed seed gives the same sequence of draws on each run, so the input number in a failure
  // message is enough to find that input again.
  std::mt19937_64 rng(0x7A4E5u);
  NetWriter writer;
  Bytes bytes;
  std::array<uint64_t, kDispatchResultCount> results{};

  constexpr int kInputs = 200000;
  for (int i = 0; i < kInputs; ++i) {
    // Modes 0 to 2 are random bytes, 3 and 4 are valid messages left alone, and 5 to 9 are mutated
    // ones: 30, 20 and 50 percent of the inputs.
    const uint64_t mode = rng() % 10;
    bool untouched = false;
    if (mode < 3) {
      bytes.resize(rng() % 65);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
      // About half of the random inputs get a first byte from 1 to 6, so they start with a low
      // type number instead of an arbitrary header.
      if (!bytes.empty() && (rng() & 1)) bytes[0] = static_cast<uint8_t>(1 + rng() % 6);
    } else {
      writer.Clear();
      fuzz::WriteRandomMessage(rng, writer);
      bytes.assign(writer.bytes().begin(), writer.bytes().end());
      if (mode < 5) {
        untouched = true;
      } else {
        fuzz::Mutate(rng, bytes);
      }
    }
    // Eight of the 200000 inputs, starting with input 0, are stretched to between 65537 and 65636
    // bytes. The other inputs are built small, so this is what reaches the Oversized result.
    if (i % 25000 == 0) bytes.resize(kMaxMessageBytes + 1 + rng() % 100, 0x5A);
    const auto from = static_cast<ConnectionId>(rng() % 8);
    // Run() returns false when one of the harness's checks fails, not when a message is dropped;
    // drops are tallied from lastResult(). Time moves 1 ms per input, so the loop covers 200
    // simulated seconds.
    ASSERT_TRUE(harness.Run(from, bytes, i * 0.001)) << harness.failure() << " (input " << i << ")";
    ++results[static_cast<size_t>(harness.lastResult())];
    // A message from modes 3 and 4 may have been stretched above while `untouched` stayed true, so
    // those inputs are left out of the check.
    if (untouched && i % 25000 != 0) {
      ASSERT_EQ(harness.lastResult(), DispatchResult::Handled) << "input " << i;
    }
  }
  SetLogSink(previous);

  // Guards against a loop that passes because it tests too little. OverBudget and BadConnection
  // are not listed: the budgets are huge, and the sender ids stay within the 8 slots.
  for (const DispatchResult expected :
       {DispatchResult::Handled, DispatchResult::Oversized, DispatchResult::Empty, DispatchResult::BadHeader,
        DispatchResult::UnknownType, DispatchResult::Malformed, DispatchResult::TrailingBytes}) {
    EXPECT_GT(results[static_cast<size_t>(expected)], 0u) << ToString(expected);
  }
  EXPECT_GT(harness.kicks(), 0u);
  EXPECT_GT(logLines, 0u);
}

}  // namespace
}  // namespace platform
