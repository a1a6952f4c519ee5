/*
 * Both roles run on one non-blocking UDP socket. Starting as a server encodes the settings into a
 * packet once, sends it at once, and Update() resends that same packet whenever the interval has
 * passed. Starting as a client binds the socket to the broadcast address, and Update() drains
 * waiting datagrams, decodes them, compares key and version, and hands matches to
 * OnReceivedBroadcast. Either start first closes the socket of the previous role, so a failed
 * start leaves the component stopped.
 */
#include "platform/networking/network_discovery.h"

#include <enet/enet.h>

#include "platform/log.h"
#include "platform/networking/enet_memory.h"
#include "platform/networking/wire.h"

namespace platform {
namespace {

// Leads every announcement, so that stray datagrams on the port are told apart cheaply.
constexpr uint32_t kMagic = 0x4E4C4454;  // "TDLN" little-endian
constexpr size_t kMaxDataBytes = 256;
// Must exceed the largest announcement: 14 bytes of fixed fields and up to 256 of data, plus the
// string's length.
constexpr size_t kMaxDatagram = 512;
// Datagrams read per frame at most: a flood on the port cannot stall the frame.
constexpr int kMaxReadsPerFrame = 64;

}  // namespace

// Closes its handle on destruction, so the early returns in the start methods release a
// half-opened socket.
struct NetworkDiscovery::Socket {
  ENetSocket fd = ENET_SOCKET_NULL;
  ENetAddress target{};
  ~Socket() {
    if (fd != ENET_SOCKET_NULL) enet_socket_destroy(fd);
  }
};

NetworkDiscovery::NetworkDiscovery() = default;
NetworkDiscovery::~NetworkDiscovery() = default;

std::vector<uint8_t> NetworkDiscovery::Encode(const Announcement& a) {
  NetWriter w(64);
  // Field order and widths must match Decode().
  w.WriteU32(kMagic);
  w.WriteU32(a.key);
  w.WriteU32(a.version);
  w.WriteU16(a.gamePort);
  w.WriteString(a.data, kMaxDataBytes);
  const auto bytes = w.bytes();
  return {bytes.begin(), bytes.end()};
}

std::optional<NetworkDiscovery::Announcement> NetworkDiscovery::Decode(std::span<const uint8_t> bytes) {
  NetReader r(bytes);
  if (r.ReadU32() != kMagic) return std::nullopt;
  Announcement a;
  a.key = r.ReadU32();
  a.version = r.ReadU32();
  a.gamePort = r.ReadU16();
  r.ReadString(a.data, kMaxDataBytes);
  // Reads are judged together here, once all are done. Port 0 is refused because no game can be
  // joined on it.
  if (!r.Complete() || a.gamePort == 0) return std::nullopt;
  return a;
}

bool NetworkDiscovery::Initialize() {
  initialized_ = false;
  // Checked before the cast below, which would turn 65537 into port 1.
  if (broadcastPort <= 0 || broadcastPort > 65535) {
    LogError("Network discovery: broadcast port " + std::to_string(broadcastPort) + " is out of range.");
    return false;
  }
  if (!NetAddress::Parse(broadcastAddress, static_cast<uint16_t>(broadcastPort))) {
    LogError("Network discovery: broadcast address \"" + broadcastAddress + "\" is not an IPv4 address.");
    return false;
  }
  if (broadcastData.size() > kMaxDataBytes) {
    LogError("Network discovery: broadcast data is longer than " + std::to_string(kMaxDataBytes) + " bytes.");
    return false;
  }
  // Without a positive interval an announcement would go out every frame.
  if (broadcastInterval <= 0.f) broadcastInterval = 1.0f;
  initialized_ = net_detail::EnsureEnet();
  return initialized_;
}

namespace {

bool OpenSocket(ENetSocket& fd, const ENetAddress* bindTo) {
  fd = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
  if (fd == ENET_SOCKET_NULL) return false;
  // Receive() reads until nothing is waiting, so a blocking socket would hang the frame.
  enet_socket_set_option(fd, ENET_SOCKOPT_NONBLOCK, 1);
  enet_socket_set_option(fd, ENET_SOCKOPT_BROADCAST, 1);
  // Address reuse has to be set before the bind to have an effect on it.
  enet_socket_set_option(fd, ENET_SOCKOPT_REUSEADDR, 1);
  return !bindTo || enet_socket_bind(fd, bindTo) == 0;
}

}  // namespace

bool NetworkDiscovery::StartAsClient() {
  // Settings are checked on the first start only; after changing them, call Initialize() again.
  if (!initialized_ && !Initialize()) return false;
  StopBroadcast();
  auto socket = std::make_unique<Socket>();
  ENetAddress bindTo{};
  enet_address_set_host_ip(&bindTo, broadcastAddress.c_str());
  bindTo.port = static_cast<enet_uint16>(broadcastPort);
  if (!OpenSocket(socket->fd, &bindTo)) {
    LogError("Network discovery: cannot listen on " + broadcastAddress + ":" + std::to_string(broadcastPort) + ".");
    return false;
  }
  socket_ = std::move(socket);
  running_ = true;
  isServer_ = false;
  return true;
}

bool NetworkDiscovery::StartAsServer(uint16_t gamePort) {
  if (!initialized_ && !Initialize()) return false;
  StopBroadcast();
  auto socket = std::make_unique<Socket>();
  if (!OpenSocket(socket->fd, nullptr)) {
    LogError("Network discovery: cannot open a broadcast socket.");
    return false;
  }
  enet_address_set_host_ip(&socket->target, broadcastAddress.c_str());
  socket->target.port = static_cast<enet_uint16>(broadcastPort);
  Announcement a;
  // A negative key keeps its bits: -1 travels as 4294967295, and Receive() casts its own key the
  // same way.
  a.key = static_cast<uint32_t>(broadcastKey);
  a.version = static_cast<uint32_t>(broadcastVersion);
  a.gamePort = gamePort;
  a.data = broadcastData;
  packet_ = Encode(a);
  socket_ = std::move(socket);
  gamePort_ = gamePort;
  running_ = true;
  isServer_ = true;
  nextAnnounce_ = world().unscaledTime();
  Announce();
  return true;
}

void NetworkDiscovery::StopBroadcast() {
  socket_.reset();
  running_ = false;
}

void NetworkDiscovery::Update() {
  if (!running_) return;
  if (isServer_) {
    if (world().unscaledTime() >= nextAnnounce_) Announce();
  } else {
    Receive();
  }
}

void NetworkDiscovery::Announce() {
  // Counted from now, not from the missed time: due at 10.0 but run at 13.5 with interval 1, the
  // next is at 14.5, without a burst to catch up.
  nextAnnounce_ = world().unscaledTime() + broadcastInterval;
  ENetBuffer buffer;
  buffer.data = packet_.data();
  buffer.dataLength = packet_.size();
  if (enet_socket_send(socket_->fd, &socket_->target, &buffer, 1) < 0 && logErrors) {
    LogWarning("Network discovery: an announcement to " + broadcastAddress + " could not be sent.");
  }
}

void NetworkDiscovery::Receive() {
  uint8_t bytes[kMaxDatagram];
  // OnReceivedBroadcast may call StopBroadcast(), which frees the socket, so both are tested again
  // before each read.
  for (int i = 0; i < kMaxReadsPerFrame && running_ && socket_; ++i) {
    ENetAddress from{};
    ENetBuffer buffer;
    buffer.data = bytes;
    buffer.dataLength = sizeof bytes;
    const int got = enet_socket_receive(socket_->fd, &from, &buffer, 1);
    if (got == 0) return;  // nothing more waiting
    if (got < 0) {         // an error, or a datagram longer than any announcement
      ++ignored_;
      continue;
    }
    const auto a = Decode({bytes, static_cast<size_t>(got)});
    if (!a || a->key != static_cast<uint32_t>(broadcastKey) || a->version != static_cast<uint32_t>(broadcastVersion)) {
      ++ignored_;
      continue;
    }
    NetAddress sender;
    sender.ipv4 = ENET_NET_TO_HOST_32(from.host);
    // The datagram's source port belongs to the announcing socket, so the game's port comes from
    // the announcement.
    sender.port = a->gamePort;
    OnReceivedBroadcast(sender, a->data);
  }
}

void NetworkDiscovery::OnDestroy() { StopBroadcast(); }

void RegisterNetworkDiscovery() { RegisterComponent<NetworkDiscovery>(); }

}  // namespace platform
