// DebugReadout: the frame-time and network overlay that F3 shows and hides.
//
// Lines, refreshed twice a second from what the frames of that half second measured:
//   "60 fps  16.7 ms (max 18.1)"          frames per second, mean and longest frame time
//   "ping 42 ms"                          a client of a remote host: the smoothed round trip
//   "host: 2 clients, ping up to 61 ms"   a host that listens: its remote clients (or
//                                         "host: no clients")
//   "up 1.2 KB/s  down 3.4 KB/s"          what this device's sockets sent and received
// The network lines show only while a socket is in use (not in an offline match).
//
// It builds its own widgets (an overlay canvas with Text lines at the top-right corner) on a
// root object that survives scene loads; Install creates it once per World. Hidden at first.
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/engine.h"
#include "platform/ui.h"

namespace tanks {

class DebugReadout : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "DebugReadout";
  static constexpr double kRefreshSeconds = 0.5;
  static constexpr int kLines = 3;  // frames, round trip, traffic

  // The World's readout, created on first use.
  static DebugReadout& Install(platform::World& world);

  bool shown() const { return shown_; }
  void SetShown(bool shown);
  // Line `i` (0: frames, 1: round trip, 2: traffic); inactive while it has nothing to say.
  const platform::Text& line(int i) const { return *lines_[static_cast<size_t>(i)]; }

  void Awake() override;
  void Update() override;

 private:
  void Refresh();
  // Sizes the panel for its first `lines` lines, hanging from the top-right corner.
  void Layout(int lines);

  bool shown_ = false;
  platform::Object* panel_ = nullptr;  // below this object: lives as long as it does
  platform::RectTransform* panelRect_ = nullptr;
  platform::Vec2 top_{0.f};  // the panel's top centre in layout units
  std::array<platform::Text*, kLines> lines_{};
  // The current measuring window.
  int frames_ = 0;
  double seconds_ = 0.0;
  double longest_ = 0.0;
  uint64_t lastSent_ = 0, lastReceived_ = 0;
};

}  // namespace tanks
