// NetworkModule: a part of the multiplayer layer that rides NetworkSystem's links without
// being one of its jobs (the pose stream is one). A module plugs in with
// NetworkSystem::PlugIn and out with Unplug (before it is destroyed); it is handed the
// messages of the types it claims and is called at each network tick, and reaches the rest
// of the layer only through NetworkSystem's public face.
//
// Call order within a network tick: the host runs each module's HostTickStart, writes
// activity and dirty state, then runs each module's HostTick; a remote client runs ClientTick before its upstream leaves. Messages
// arrive during OnFrameStart. Main thread only; not owned by NetworkSystem.
#pragma once

#include "platform/networking/message.h"
#include "platform/networking/types.h"
#include "platform/networking/wire.h"

namespace platform {

class NetworkModule {
 public:
  virtual ~NetworkModule() = default;
  // A message of `type` that a client sent this host; false when the module does not take
  // that type (the next module is asked). A module that takes it reads all of it or fails `r`.
  virtual bool HostReceive(MessageType type, ConnectionId from, NetReader& r) {
    (void)type, (void)from, (void)r;
    return false;
  }
  // A message of `type` that the host sent this client; as HostReceive.
  virtual bool ClientReceive(MessageType type, NetReader& r) {
    (void)type, (void)r;
    return false;
  }
  // The host's network tick, before its activity and state changes are written.
  virtual void HostTickStart() {}
  // The host's network tick, after its state and activity changes were written.
  virtual void HostTick() {}
  // A remote client's network tick (the host's own client has none).
  virtual void ClientTick() {}
};

}  // namespace platform
