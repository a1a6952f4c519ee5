// The call registry: every command (owner -> host) and remote call (host -> all) by kind and
// numeric id, with its handler and the component type it runs on, and the networked class
// names. Filled once at start-up, before any World runs, and only read afterwards. Host and
// client must agree on all of it: NetworkProtocolId hashes it for the connection handshake.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/engine.h"
#include "platform/networking/wire.h"

namespace platform {

class NetworkBehaviour;

// Handlers of commands and remote calls, registered once per class by numeric identifier.
// A command handler runs on the host only for an object owned by the sending connection.
using RemoteCallHandler = std::function<void(NetworkBehaviour& target, NetReader& args)>;
enum class RemoteCallKind : uint8_t { Command, Rpc };
struct RemoteCall {
  RemoteCallKind kind;
  uint32_t id;
  const ComponentType* type;
  std::string name;
  RemoteCallHandler handler;
};
// Returns false (logged) when the id is taken by another handler. Registration happens at
// start-up, before any World runs.
bool RegisterRemoteCall(RemoteCallKind kind, uint32_t id, const ComponentType& type,
                        std::string_view name, RemoteCallHandler handler);
const RemoteCall* FindRemoteCall(RemoteCallKind kind, uint32_t id);
// The networked class names, in registration order: host and client must agree on them
// (their hash is part of the connection handshake), so a mismatched build is refused.
void RegisterNetworkClass(std::string_view className, int channel);
uint32_t NetworkProtocolId();

}  // namespace platform
