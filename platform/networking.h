// Networking layer, lower half: wire format, message framing and the ENet transport.
//
//   platform/networking/types.h      connection ids, channels, size caps
//   platform/networking/wire.h       NetWriter / NetReader, quantisation
//   platform/networking/message.h    message header, MessageDispatcher, per-peer guard
//   platform/networking/transport.h  NetServer, NetClient, local host connection, counters
//
// Ownership and lifetime: see each header. Threading: main thread only, throughout.
// Call order: a host Start()s a NetServer (and ConnectLocal()s its own NetClient); a player
// Connect()s a NetClient; both Service() once per frame and route onReceive into a
// MessageDispatcher whose kick handler is wired to NetServer::Disconnect.
#pragma once

#include "platform/networking/message.h"
#include "platform/networking/transport.h"
#include "platform/networking/types.h"
#include "platform/networking/wire.h"
