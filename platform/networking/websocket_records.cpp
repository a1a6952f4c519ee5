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

bool ForEachRecord(std::span<const uint8_t> message,
                   const std::function<void(NetChannel, std::span<const uint8_t>)>& each) {
  size_t at = 0;
  while (at < message.size()) {
    if (message.size() - at < kWsRecordHeader) return false;
    const uint8_t channel = message[at];
    const uint32_t length = GetU32(&message[at + 1]);
    at += kWsRecordHeader;
    if (channel >= kNetChannelCount || length == 0 || length > kMaxMessageBytes || length > message.size() - at) {
      return false;
    }
    each(static_cast<NetChannel>(channel), message.subspan(at, length));
    at += length;
  }
  return true;
}

void AppendRecord(std::vector<uint8_t>& buffer, NetChannel channel, std::span<const uint8_t> bytes) {
  const size_t at = buffer.size();
  buffer.resize(at + kWsRecordHeader + bytes.size());
  buffer[at] = static_cast<uint8_t>(channel);
  PutU32(&buffer[at + 1], static_cast<uint32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(&buffer[at + kWsRecordHeader], bytes.data(), bytes.size());
}

size_t DropSupersededUnreliable(std::vector<uint8_t>& buffer, size_t end) {
  bool newer = false;
  for (size_t at = end; at + kWsRecordHeader <= buffer.size() && !newer;
       at += kWsRecordHeader + GetU32(&buffer[at + 1])) {
    newer = buffer[at] == static_cast<uint8_t>(NetChannel::Unreliable);
  }
  if (!newer) return 0;  // the last pose of a thing that stopped moving must still arrive
  size_t read = 0;
  size_t write = 0;
  while (read < end) {
    const uint32_t length = GetU32(&buffer[read + 1]);
    const size_t record = kWsRecordHeader + length;
    if (buffer[read] != static_cast<uint8_t>(NetChannel::Unreliable)) {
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
