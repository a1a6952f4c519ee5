#include "ui/debug_readout.h"

#include <algorithm>
#include <cstdio>

#include "platform/input.h"
#include "platform/networking/network_system.h"

namespace tanks {

using namespace platform;

namespace {

constexpr float kLineHeight = 22.f;
constexpr float kWidth = 380.f;
constexpr float kMargin = 12.f;

// Sets the text without a new allocation once its buffer has grown to size.
void Show(Text& text, const char* value) {
  if (text.text != value) text.text.assign(value);
}

bool HasSockets(NetworkSystem& net) {
  return (net.clientActive() && !net.isLocalClient()) || (net.serverActive() && net.serverPort() != 0);
}

}  // namespace

DebugReadout& DebugReadout::Install(World& world) {
  if (auto* readout = world.FindComponent<DebugReadout>(true)) return *readout;
  Object* root = world.CreateObject("DebugReadout");
  root->MarkSurviveSceneLoads();
  Canvas* canvas = root->AddComponent<Canvas>();
  canvas->sortingOrder = 1000;  // above the HUD and menus
  return *root->AddComponent<DebugReadout>();
}

void DebugReadout::Awake() {
  World& w = world();
  const Vec2 reference = [&] {
    const Canvas* canvas = Canvas::Of(object());
    return canvas ? canvas->referenceResolution : Vec2(1280.f, 720.f);
  }();
  panel_ = w.CreateObject("Panel", &object());
  auto* panelRect = panel_->AddComponent<RectTransform>();
  panelRect->size = Vec2(kWidth, kLineHeight * kLines);
  panelRect->anchor = Vec2(0.f, 1.f);  // stays in the top-left corner on any aspect
  const Vec2 centre(kMargin + kWidth / 2.f, reference.y - kMargin - kLineHeight * kLines / 2.f);
  panel_->SetPosition(Vec3(centre, 0.f));
  for (int i = 0; i < kLines; ++i) {
    Object* o = w.CreateObject("Line" + std::to_string(i), panel_);
    o->AddComponent<RectTransform>()->size = Vec2(kWidth, kLineHeight);
    o->SetLocalPosition(Vec3(0.f, kLineHeight * (1 - i), 0.f));
    Text* t = o->AddComponent<Text>();
    t->fontSize = 18.f;
    t->alignment = TextAlignment::Left;
    t->color = Color(0.85f, 1.f, 0.7f, 1.f);
    t->text.reserve(48);
    lines_[static_cast<size_t>(i)] = t;
  }
  panel_->SetActive(false);
}

void DebugReadout::SetShown(bool shown) {
  if (shown == shown_) return;
  shown_ = shown;
  if (shown) Refresh();  // something to read at once, before the first full window
  if (panel_) panel_->SetActive(shown);
}

void DebugReadout::Update() {
  if (Input::Of(world()).GetKeyDown(Key::F3)) SetShown(!shown_);
  const double dt = world().unscaledDeltaTime();
  ++frames_;
  seconds_ += dt;
  longest_ = std::max(longest_, dt);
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
  if (frames_ > 0 && seconds_ > 0.0) {
    std::snprintf(buffer, sizeof buffer, "%.0f fps  %.1f ms (max %.1f)", frames_ / seconds_,
                  1000.0 * seconds_ / frames_, 1000.0 * longest_);
  } else {
    std::snprintf(buffer, sizeof buffer, "-- fps");
  }
  Show(*lines_[0], buffer);

  NetworkSystem& net = NetworkSystem::Of(world());
  const bool networked = HasSockets(net);
  lines_[1]->object().SetActive(networked);
  lines_[2]->object().SetActive(networked);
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
      std::snprintf(buffer, sizeof buffer, "host: %d %s, ping up to %u ms", clients,
                    clients == 1 ? "client" : "clients", worst);
    }
    Show(*lines_[1], buffer);
    // Counters restart with a new connection: a drop reads as zero, not as a huge rate.
    const HostTraffic traffic = net.SocketTraffic();
    const uint64_t sent = traffic.wireBytesSent(), received = traffic.wireBytesReceived();
    const double span = seconds_ > 0.0 ? seconds_ : 1.0;
    const double up = sent >= lastSent_ ? static_cast<double>(sent - lastSent_) / span : 0.0;
    const double down =
        received >= lastReceived_ ? static_cast<double>(received - lastReceived_) / span : 0.0;
    std::snprintf(buffer, sizeof buffer, "up %.1f KB/s  down %.1f KB/s", up / 1024.0,
                  down / 1024.0);
    Show(*lines_[2], buffer);
  }
}

}  // namespace tanks
