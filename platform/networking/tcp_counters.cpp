// The kernel's own counts of one TCP connection (Linux TCP_INFO). In a file of its own:
// <linux/tcp.h> clashes with the <netinet/tcp.h> that Asio includes.
#include <cstring>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/networking/tcp_counters.h"

namespace platform::net_detail {

bool ReadTcpCounters(int fd, TcpCounters& out) {
  tcp_info info;
  std::memset(&info, 0, sizeof info);
  socklen_t size = sizeof info;
  if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
  out.segmentsSent = info.tcpi_segs_out;
  out.segmentsReceived = info.tcpi_segs_in;
  out.payloadBytesSent = info.tcpi_bytes_sent;
  out.payloadBytesReceived = info.tcpi_bytes_received;
  return true;
}

}  // namespace platform::net_detail
