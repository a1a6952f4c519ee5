/*
 * Measures frame times in windows of about half a second and writes the results into text lines on
 * a panel it builds itself. Update adds up the frame count, the unscaled time and the longest
 * frame; when a window closes it calls Refresh if the panel is shown, then stores the socket byte
 * totals and zeroes the sums. That order matters, because Refresh computes its rates from those
 * sums and from the totals stored at the previous close. Refresh also picks between one line and
 * the full set through Layout.
 */
#include "ui/debug_readout.h"

#include <algorithm>
#include <cstdio>

#include "platform/input.h"
#include "platform/networking.h"

namespace tanks {

using namespace platform;

namespace {

constexpr float kLineHeight = 22.f;
constexpr float kWidth = 300.f;
constexpr float kMargin = 12.f;
constexpr float kPadding = 6.f;

// Sets the text without a new allocation once its buffer has grown to size.
void Show(Text& text, const char* value) {
  if (text.text != value) text.text.assign(value);
}

// A client local to its own host does not count, nor does a server on port 0, so an offline match
// gives false and only the frame line stays.
bool HasSockets(NetworkSystem& net) {
  return (net.clientActive() && !net.isLocalClient()) || (net.serverActive() && net.serverPort() != 0);
}

}  // namespace

DebugReadout& DebugReadout::Install(World& world) {
  if (auto* readout = world.FindComponent<DebugReadout>(true)) return *readout;
  Object* root = world.CreateObject("DebugReadout");
  root->MarkSurviveSceneLoads();
  // The canvas goes on before the readout, whose Awake takes the reference resolution from it.
  Canvas* canvas = root->AddComponent<Canvas>();
  canvas->sortingOrder = 1000;  // above the HUD and menus
  return *root->AddComponent<DebugReadout>();
}

void DebugReadout::Awake() {
  World& w = world();
  const Canvas* canvas = Canvas::Of(object());
  top_ = canvas ? canvas->referenceResolution : Vec2(1280.f, 720.f);
  // With the fallback of 1280 by 720 this gives (1118, 708): half the width plus the margin in
  // from the right, the margin down from the top.
  top_ -= Vec2(kMargin + kWidth / 2.f, kMargin);
  panel_ = w.CreateObject("Panel", &object());
  panelRect_ = panel_->AddComponent<RectTransform>();
  // The top-right corner is the one the HUD leaves free; it stays there on any aspect.
  panelRect_->anchor = Vec2(1.f, 1.f);
  auto* backing = panel_->AddComponent<Image>();
  backing->color = Color(0.f, 0.f, 0.f, 0.45f);
  backing->shape = ImageShape::RoundedRectangle;
  backing->raycastTarget = false;  // never in the way of a press
  for (int i = 0; i < kLines; ++i) {
    Object* o = w.CreateObject("Line" + std::to_string(i), panel_);
    o->AddComponent<RectTransform>()->size = Vec2(kWidth - 2.f * kPadding, kLineHeight);
    Text* t = o->AddComponent<Text>();
    t->fontSize = 18.f;
    t->alignment = TextAlignment::Right;
    t->color = Color(0.85f, 1.f, 0.7f, 1.f);
    t->text.reserve(48);
    lines_[static_cast<size_t>(i)] = t;
  }
  Layout(1);
  panel_->SetActive(false);
}

void DebugReadout::Layout(int lines) {
  const float height = kLineHeight * static_cast<float>(lines) + 2.f * kPadding;
  panelRect_->size = Vec2(kWidth, height);
  // The position is the panel's centre, so half the height is taken off to keep the top edge
  // fixed: one line is 34 units high, three are 78.
  panel_->SetPosition(Vec3(top_.x, top_.y - height / 2.f, 0.f));
  for (int i = 0; i < kLines; ++i) {
    Object& o = lines_[static_cast<size_t>(i)]->object();
    // Rows are placed from the panel's centre: with three lines (half height 39) they land at 22,
    // 0 and -22.
    o.SetLocalPosition(Vec3(0.f, height / 2.f - kPadding - kLineHeight * (static_cast<float>(i) + 0.5f), 0.f));
    o.SetActive(i < lines);
  }
}

void DebugReadout::SetShown(bool shown) {
  if (shown == shown_) return;
  shown_ = shown;
  if (shown) Refresh();  // something to read at once, before the first full window
  if (panel_) panel_->SetActive(shown);
}

void DebugReadout::Update() {
  // The key is handled before this frame is added, so a panel opened right after a window closed
  // has no frames to show yet and reads "-- fps".
  if (Input::Of(world()).GetKeyDown(Key::F3)) SetShown(!shown_);
  const double dt = world().unscaledDeltaTime();
  ++frames_;
  seconds_ += dt;
  longest_ = std::max(longest_, dt);
  // The window closes on the first frame that reaches the limit, so it can run longer; the rates
  // therefore divide by the measured seconds, not by the constant.
  if (seconds_ < kRefreshSeconds) return;
  if (shown_) Refresh();
  // The next window's rates count from here, whether or not they are shown.
  const HostTraffic traffic = NetworkSystem::Of(world()).SocketTraffic();
  lastSent_ = traffic.wireBytesSent();
  lastReceived_ = traffic.wireBytesReceived();
  frames_ = 0;
  seconds_ = 0.0;
  longest_ = 0.0;
}

void DebugReadout::Refresh() {
  if (!panel_) return;
  char buffer[96];
  // Thirty frames in 0.5 seconds read as 60 fps and 16.7 ms; the test keeps both divisions away
  // from zero.
  if (frames_ > 0 && seconds_ > 0.0) {
    std::snprintf(buffer, sizeof buffer, "%.0f fps  %.1f ms (max %.1f)", frames_ / seconds_,
                  1000.0 * seconds_ / frames_, 1000.0 * longest_);
  } else {
    std::snprintf(buffer, sizeof buffer, "-- fps");
  }
  Show(*lines_[0], buffer);

  NetworkSystem& net = NetworkSystem::Of(world());
  const bool networked = HasSockets(net);
  if (networked != lines_[1]->object().activeSelf()) Layout(networked ? kLines : 1);
  if (networked) {
    if (net.clientActive() && !net.isLocalClient()) {
      std::snprintf(buffer, sizeof buffer, "ping %u ms", net.ClientTraffic().roundTripMs);
    } else {
      int clients = 0;
      uint32_t worst = 0;
      for (ConnectionId conn : net.connections()) {
        if (!net.PeerAddress(conn)) continue;  // the host's own client
        ++clients;
        worst = std::max(worst, net.Traffic(conn).roundTripMs);
      }
      if (clients == 0) {
        std::snprintf(buffer, sizeof buffer, "host: no clients");
      } else {
        std::snprintf(buffer, sizeof buffer, "host: %d %s, ping up to %u ms", clients,
                      clients == 1 ? "client" : "clients", worst);
      }
    }
    Show(*lines_[1], buffer);
    // Counters restart with a new connection: a drop reads as zero, not as a huge rate.
    const HostTraffic traffic = net.SocketTraffic();
    const uint64_t sent = traffic.wireBytesSent(), received = traffic.wireBytesReceived();
    // The span is zero when the panel opens just after a window closed; one second stands in to
    // avoid dividing by zero.
    const double span = seconds_ > 0.0 ? seconds_ : 1.0;
    // The counters are unsigned, so the comparison must come before the subtraction or a restart
    // would wrap round. For example, 614 bytes in 0.5 seconds show as 1.2 KB/s.
    const double up = sent >= lastSent_ ? static_cast<double>(sent - lastSent_) / span : 0.0;
    const double down =
        received >= lastReceived_ ? static_cast<double>(received - lastReceived_) / span : 0.0;
    std::snprintf(buffer, sizeof buffer, "up %.1f KB/s  down %.1f KB/s", up / 1024.0,
                  down / 1024.0);
    Show(*lines_[2], buffer);
  }
}

}  // namespace tanks
