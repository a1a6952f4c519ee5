// JoinMessage: what a client sends with its request for a tank — the tank model (an index
// into the connection manager's spawnable templates) and the name to show above it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/networking/wire.h"

namespace tanks {

struct JoinMessage {
  int16_t templateId = 0;
  std::string playerName;

  std::vector<uint8_t> Encode() const {
    platform::NetWriter w;
    w.WritePackedInt16(templateId);
    w.WriteString(playerName);
    return {w.bytes().begin(), w.bytes().end()};
  }
  // None when the bytes are not a whole, well-formed join message.
  static std::optional<JoinMessage> Decode(platform::NetReader& r) {
    JoinMessage m;
    m.templateId = r.ReadPackedInt16();
    r.ReadString(m.playerName);
    if (!r.Complete()) return std::nullopt;
    return m;
  }
};

}  // namespace tanks
