// Internal to platform/networking: what the kernel counted for one TCP connection, for the
// WebSocket link's traffic figures at the IP level.
#pragma once

#include <cstdint>

namespace platform::net_detail {

// Segments and payload bytes both ways, retransmissions included. At the IP level each
// segment adds 52 bytes (IPv4 20 + TCP 20 + the timestamp option 12).
struct TcpCounters {
  uint64_t segmentsSent = 0;
  uint64_t segmentsReceived = 0;
  uint64_t payloadBytesSent = 0;
  uint64_t payloadBytesReceived = 0;
  uint64_t wireBytesSent() const { return payloadBytesSent + kSegmentHeaderBytes * segmentsSent; }
  uint64_t wireBytesReceived() const { return payloadBytesReceived + kSegmentHeaderBytes * segmentsReceived; }
  static constexpr uint64_t kSegmentHeaderBytes = 52;
  TcpCounters& operator+=(const TcpCounters& o) {
    segmentsSent += o.segmentsSent;
    segmentsReceived += o.segmentsReceived;
    payloadBytesSent += o.payloadBytesSent;
    payloadBytesReceived += o.payloadBytesReceived;
    return *this;
  }
};

// False (counters unchanged) when `fd` is not a TCP socket the kernel can report on.
bool ReadTcpCounters(int fd, TcpCounters& out);

}  // namespace platform::net_detail
