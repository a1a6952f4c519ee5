// JoinMessage: what a client sends with its request for a tank — the tank model (an index
// into the connection manager's spawnable templates) and the name to show above it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/networking.h"

namespace tanks {

// Names are shown in HUD texts that understand colour markup: a name keeps no '<' or '>'
// (so it cannot open or close a colour run), at most 24 bytes of whole UTF-8 characters, and
// an empty result becomes "Player".
inline std::string CleanPlayerName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const auto lead = static_cast<unsigned char>(name[i]);
    const size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    if (i + len > name.size() || out.size() + len > 24) break;
    if (lead >= 0x20 && lead != '<' && lead != '>' && lead != 0x7F) out.append(name.substr(i, len));
    i += len;
  }
  return out.empty() ? std::string("Player") : out;
}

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
