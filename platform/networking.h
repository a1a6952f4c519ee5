// Networking: the one header game code includes for multiplayer.
//
// What it brings, by header (game code names none of them itself):
//   networking/network_identity.h    NetworkIdentity, NetworkBehaviour: networked objects, replicated
//                                    fields, commands (owner -> host) and remote calls (host -> all)
//   networking/sync_list.h           SyncList: replicated lists with change callbacks
//   networking/network_system.h      NetworkSystem: a World's host, client, spawning and replication;
//                                    NetworkSettings; the connection manager's notifications
//   networking/network_manager.h     NetworkManager: the component that starts hosts and clients
//   networking/network_migration_manager.h  host migration after a lost host
//   networking/network_pose.h        NetworkPose: the pose stream of moving objects
//   networking/network_discovery.h   LAN discovery by UDP broadcast
//   networking/wire.h, message.h     NetWriter / NetReader, message framing, the per-peer guard
//   networking/transport.h, types.h  NetServer / NetClient on ENet, connection ids, channels, caps
//
// Ownership, lifetime and call order: see each header. Threading: main thread only, throughout.
// Call order: a host Start()s a NetServer (and ConnectLocal()s its own NetClient); a player
// Connect()s a NetClient; both Service() once per frame and route onReceive into a
// MessageDispatcher whose kick handler is wired to NetServer::Disconnect. Game code drives all
// of that through NetworkManager and NetworkSystem.
#pragma once

#include "platform/networking/message.h"
#include "platform/networking/network_discovery.h"
#include "platform/networking/network_identity.h"
#include "platform/networking/network_manager.h"
#include "platform/networking/network_migration_manager.h"
#include "platform/networking/network_pose.h"
#include "platform/networking/network_system.h"
#include "platform/networking/sync_list.h"
#include "platform/networking/transport.h"
#include "platform/networking/types.h"
#include "platform/networking/wire.h"
