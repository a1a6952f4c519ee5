/*
 * Shows the running game in a desktop window and feeds the window's input back into it. Open comes
 * first, then Attach, then a BeginFrame and EndFrame pair around each game frame, and Detach at
 * the end. The renderer, the widgets and the sound may each fail on their own: two ready flags and
 * a null sound_ let the rest carry on. world_ is the link for pointer input, which goes nowhere
 * while it is null.
 */
#include "app/client_view.h"

#include <ctime>
#include <filesystem>

#include "ui/debug_readout.h"
#include "ui/desktop_controls.h"

#include "platform/input.h"
#include "platform/ui.h"

namespace tanks {

ClientView::ClientView(const Options& options) : options_(options) {}

// After a Detach this is a second Shutdown: the ready flags are false by then, so only
// window_.Close runs again.
ClientView::~ClientView() { Shutdown(); }

bool ClientView::Open() {
  platform::WindowSettings settings;
  settings.title = "Tanks";
  settings.gles = options_.gles;
  // A given width brings its height and the full-screen choice along. Full screen alone forces the
  // mode but keeps the default size, and with neither nothing is forced.
  if (options_.windowWidth > 0) {
    settings.width = options_.windowWidth;
    settings.height = options_.windowHeight;
    settings.fullScreen = options_.fullScreen;
    settings.forceSize = true;
  } else if (options_.fullScreen) {
    settings.fullScreen = true;
    settings.forceSize = true;
  }
  if (!window_.Open(settings, &preferences_)) {
    // OpenGL ES was already the request, so there is no other kind of context left to try.
    if (settings.gles) return false;
    // Drivers without OpenGL 3.3 core often still offer OpenGL ES 3.0, which draws the same.
    platform::LogWarning("Trying OpenGL ES 3.0 instead.");
    settings.gles = true;
    if (!window_.Open(settings, &preferences_)) return false;
  }
  // A renderer that fails does not fail Open; EndFrame then clears to a plain colour and still
  // draws the widgets.
  rendererReady_ = renderer_.Init();
  if (!rendererReady_) platform::LogWarning("The battlefield cannot be drawn (see above): only the HUD is shown.");
  widgetsReady_ = widgets_.Init(window_.sdlWindow(), window_.glContext());
  return true;
}

void ClientView::Attach(platform::World& world) {
  world_ = &world;
  DesktopControls::Install(world);  // keys and the mouse on the battlefield drive the sticks
  DebugReadout::Install(world);     // F3: frame time and network figures
  // Null when no output could be opened; the game then runs silent, and Detach tests for it.
  sound_ = platform::OpenAlOutput::Open();
  if (sound_) {
    const std::string folder = options_.contentFolder.empty() ? platform::FindContentFolder() : options_.contentFolder;
    sound_->LoadClips(folder + "/sounds");
    sound_->Attach(world);
  }
}

bool ClientView::BeginFrame(platform::World& world) {
  // Set before the pump, because the pointer handlers below route through world_.
  world_ = &world;
  const bool open = window_.PumpEvents(world, this);
  // The camera's view size follows the drawable, so screen rays and overlays match the pixels.
  if (platform::Camera* camera = platform::Camera::Main(world)) {
    camera->screenSize = platform::Vec2(static_cast<float>(window_.pixelWidth()),
                                        static_cast<float>(window_.pixelHeight()));
  }
  return open && !platform::Application::Of(world).quitRequested();
}

void ClientView::EndFrame(platform::World& world, bool last) {
  const int w = window_.pixelWidth(), h = window_.pixelHeight();
  if (w <= 0 || h <= 0) return;  // minimised: nothing to draw into, the game plays on
  platform::Camera* camera = platform::Camera::Main(world);
  // Set again because the main camera may have changed since BeginFrame, for instance with a new
  // scene.
  if (camera) camera->screenSize = platform::Vec2(static_cast<float>(w), static_cast<float>(h));
  if (rendererReady_ && camera) {
    renderer_.Render(world, *camera, w, h);
  } else {
    window_.Clear(0.42f, 0.58f, 0.78f);
  }
  if (widgetsReady_) widgets_.Draw(world, camera, w, h);
  // Taken after the widgets and before Present, so the picture includes the HUD; once buffers are
  // swapped, the content of the back buffer is undefined.
  if (last && !options_.screenshot.empty()) screenshotWritten_ = window_.Screenshot(options_.screenshot);
  if (platform::Input::Of(world).GetKeyDown(platform::Key::F12)) SaveScreenshot();
  window_.Present();
}

void ClientView::SaveScreenshot() {
  // One file per press, named by the local time, in the player's data folder.
  const std::filesystem::path folder = platform::UserDataFolder() / "screenshots";
  std::error_code error;
  // The error_code overload keeps a failure, such as a read-only folder, from throwing in the
  // middle of a frame.
  std::filesystem::create_directories(folder, error);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[64];
  std::strftime(name, sizeof name, "tanks-%Y%m%d-%H%M%S", &local);
  std::filesystem::path file = folder / (std::string(name) + ".png");
  // Two presses within one second give "name.png" and "name-2.png". The search ends at "-99",
  // which is used whether or not it exists.
  for (int n = 2; std::filesystem::exists(file) && n < 100; ++n) file = folder / (std::string(name) + "-" + std::to_string(n) + ".png");
  window_.Screenshot(file);
}

// Call while the World still exists, since the sound unhooks itself from it. Clearing world_ last
// turns any later pointer call into a no-op.
void ClientView::Detach(platform::World& world) {
  if (sound_) sound_->Detach(world);
  sound_.reset();
  Shutdown();
  world_ = nullptr;
}

void ClientView::Shutdown() {
  // GL objects go while their context still exists.
  if (widgetsReady_) widgets_.Shutdown();
  if (rendererReady_) renderer_.Shutdown();
  widgetsReady_ = rendererReady_ = false;
  window_.Close();
}

void ClientView::OnEvent(const SDL_Event& event) {
  if (widgetsReady_) widgets_.HandleEvent(event);
}

// With no world attached this returns false without reaching the router.
bool ClientView::PointerDown(int64_t pointerId, platform::Vec2 pixels) {
  return world_ && platform::PointerRouter::Of(*world_).PointerDown(pointerId, pixels);
}

void ClientView::PointerMove(int64_t pointerId, platform::Vec2 pixels) {
  if (world_) platform::PointerRouter::Of(*world_).PointerMove(pointerId, pixels);
}

void ClientView::PointerUp(int64_t pointerId, platform::Vec2 pixels) {
  if (world_) platform::PointerRouter::Of(*world_).PointerUp(pointerId, pixels);
}

bool ClientView::Scroll(platform::Vec2 pixels, float steps) {
  return world_ && platform::PointerRouter::Of(*world_).Scroll(pixels, steps);
}

void ClientView::CancelPointers() {
  if (world_) platform::PointerRouter::Of(*world_).CancelAll();
}

// Tests the flag first, so widgets that failed to start or are already shut down are not asked.
bool ClientView::WantsTextInput() const { return widgetsReady_ && widgets_.wantsTextInput(); }

}  // namespace tanks
