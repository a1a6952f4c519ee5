#include "app/client_view.h"

#include "platform/ui/camera.h"

namespace tanks {

ClientView::ClientView(const Options& options) : options_(options) {}

ClientView::~ClientView() = default;

bool ClientView::Open() {
  platform::WindowSettings settings;
  settings.title = "Tanks";
  settings.gles = options_.gles;
  if (options_.windowWidth > 0) {
    settings.width = options_.windowWidth;
    settings.height = options_.windowHeight;
    settings.fullScreen = options_.fullScreen;
    settings.forceSize = true;
  } else if (options_.fullScreen) {
    settings.fullScreen = true;
    settings.forceSize = true;
  }
  return window_.Open(settings, &preferences_);
}

void ClientView::Attach(platform::World& world) {}

bool ClientView::BeginFrame(platform::World& world) {
  const bool open = window_.PumpEvents(world, this);
  // The camera's view size follows the drawable, so screen rays and overlays match the pixels.
  if (platform::Camera* camera = platform::Camera::Main(world)) {
    camera->screenSize = platform::Vec2(static_cast<float>(window_.pixelWidth()),
                                        static_cast<float>(window_.pixelHeight()));
  }
  return open;
}

void ClientView::EndFrame(platform::World& world, bool last) {
  platform::Camera* camera = platform::Camera::Main(world);
  if (camera) {
    camera->screenSize = platform::Vec2(static_cast<float>(window_.pixelWidth()),
                                        static_cast<float>(window_.pixelHeight()));
  }
  window_.Clear(0.42f, 0.58f, 0.78f);
  if (last && !options_.screenshot.empty()) screenshotWritten_ = window_.Screenshot(options_.screenshot);
  window_.Present();
}

void ClientView::Detach(platform::World& world) { window_.Close(); }

}  // namespace tanks
