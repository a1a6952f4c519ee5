// The WebSocket link's own bytes: hello, records and the backlog rule. No socket code here,
// so the page's client (which has no Asio) shares it.
#include <cstring>

#include "platform/networking/transport_detail.h"
#include "platform/networking/websocket_link.h"

namespace platform::net_detail {
namespace {

void PutU32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint32_t GetU32(const uint8_t* in) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(in[i]) << (8 * i);
  return value;
}

}  // namespace

void EncodeHello(uint32_t protocolId, uint8_t out[kHelloBytes]) {
  out[0] = 'H';
  out[1] = kTransportVersion;
  PutU32(out + 2, protocolId);
}

bool DecodeHello(std::span<const uint8_t> bytes, uint8_t& version, uint32_t& protocolId) {
  if (bytes.size() != kHelloBytes || bytes[0] != 'H') return false;
  version = bytes[1];
  protocolId = GetU32(bytes.data() + 2);
  return true;
}

namespace {

// A record's header is one packed number (unsigned LEB128): length << 1 | channel, so a
// record of up to 63 bytes (a pose) pays one byte, one of up to 8 KiB two, the largest three.
constexpr size_t kMaxHeaderBytes = 3;

// Reads the header at `at`; false when it is cut short, longer than kMaxHeaderBytes or says
// nothing a sender of this link writes.
bool ReadHeader(std::span<const uint8_t> bytes, size_t& at, NetChannel& channel, uint32_t& length) {
  uint32_t value = 0;
  for (size_t i = 0;; ++i) {
    if (i == kMaxHeaderBytes || at >= bytes.size()) return false;
    const uint8_t byte = bytes[at++];
    value |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) break;
  }
  channel = static_cast<NetChannel>(value & 1);
  length = value >> 1;
  return length != 0 && length <= kMaxMessageBytes;
}

}  // namespace

size_t WsRecordHeaderBytes(size_t length) {
  size_t bytes = 1;
  for (size_t value = length << 1; value >= 0x80; value >>= 7) ++bytes;
  return bytes;
}

bool ForEachRecord(std::span<const uint8_t> message,
                   const std::function<void(NetChannel, std::span<const uint8_t>)>& each) {
  static_assert(kNetChannelCount == 2, "a record header carries the channel in one bit");
  size_t at = 0;
  while (at < message.size()) {
    NetChannel channel{};
    uint32_t length = 0;
    if (!ReadHeader(message, at, channel, length) || length > message.size() - at) return false;
    each(channel, message.subspan(at, length));
    at += length;
  }
  return true;
}

void AppendRecord(std::vector<uint8_t>& buffer, NetChannel channel, std::span<const uint8_t> bytes) {
  for (uint32_t value = static_cast<uint32_t>(bytes.size()) << 1 | static_cast<uint32_t>(channel);;) {
    const auto low = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
    buffer.push_back(value != 0 ? static_cast<uint8_t>(low | 0x80) : low);
    if (value == 0) break;
  }
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
}

size_t DropSupersededUnreliable(std::vector<uint8_t>& buffer, size_t end) {
  // The buffer holds only records AppendRecord wrote.
  NetChannel channel{};
  uint32_t length = 0;
  bool newer = false;
  for (size_t at = end; !newer && ReadHeader(buffer, at, channel, length); at += length) {
    newer = channel == NetChannel::Unreliable;
  }
  if (!newer) return 0;  // the last pose of a thing that stopped moving must still arrive
  size_t read = 0;
  size_t write = 0;
  while (read < end) {
    size_t body = read;
    ReadHeader(buffer, body, channel, length);
    const size_t record = body - read + length;
    if (channel != NetChannel::Unreliable) {
      if (write != read) std::memmove(&buffer[write], &buffer[read], record);
      write += record;
    }
    read += record;
  }
  const size_t dropped = read - write;
  if (dropped != 0) buffer.erase(buffer.begin() + static_cast<std::ptrdiff_t>(write), buffer.begin() + static_cast<std::ptrdiff_t>(read));
  return dropped;
}

}  // namespace platform::net_detail
