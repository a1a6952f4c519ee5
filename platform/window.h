// DesktopWindow: the desktop program's SDL2 window with its OpenGL context, event pump and
// screenshots. Only the windowed program links it; the headless program and the tests that do
// not draw never see SDL or GL.
//
// Ownership: the program owns one DesktopWindow. It owns the SDL window and the GL context (GL 3.3
// core, or GLES 3.0 on request), which stay current on the main thread from Open to Close.
// Lifetime: Open -> every frame PumpEvents, draw into the back buffer, Present -> Close (the
// destructor closes too). Window size and full screen are read from the preference store at
// Open and written back whenever they change, so the next run opens as the player left it.
// Threading: main thread only (SDL's event pump and GL both require it).
// Call order per frame: PumpEvents (input for this frame) -> World::RunFrame -> drawing ->
// optionally Screenshot (reads the back buffer just drawn) -> Present.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/engine.h"

struct SDL_Window;
union SDL_Event;

namespace platform {

class PreferenceStore;

struct WindowSettings {
  std::string title = "Tanks";
  int width = 1280;         // logical size (screen points) when no preference holds one
  int height = 720;
  bool fullScreen = false;  // used when no preference holds one
  bool vsync = true;
  bool gles = false;        // ask for an OpenGL ES 3.0 context instead of OpenGL 3.3 core
  // When true, width, height and fullScreen above win over the remembered ones (screenshots
  // and tests need an exact size); the remembered values are then left as they were.
  bool forceSize = false;
};

// What the window hands on besides keys: raw events for the widget drawer and pointer
// presses for the widget model. Pixels have the origin at the bottom-left of the drawable.
// Mouse is pointer id -1; touch fingers use their own ids.
class WindowEventSink {
 public:
  virtual ~WindowEventSink() = default;
  // Every event, before the window acts on it (text input, keys for focused fields).
  virtual void OnEvent(const SDL_Event& event) {}
  // True when a widget took the press; a mouse press then does not reach Input's buttons.
  virtual bool PointerDown(int64_t pointerId, Vec2 pixels) { return false; }
  virtual void PointerMove(int64_t pointerId, Vec2 pixels) {}
  virtual void PointerUp(int64_t pointerId, Vec2 pixels) {}
  // The mouse wheel at `pixels`; true when a widget scrolled (Input then sees no scroll).
  virtual bool Scroll(Vec2 pixels, float steps) { return false; }
  // Every press ends at once, clicking nothing (the window lost focus).
  virtual void CancelPointers() {}
  // True while a text field has the keyboard: keys then do not drive the game.
  virtual bool WantsTextInput() const { return false; }
};

class DesktopWindow {
 public:
  DesktopWindow() = default;
  ~DesktopWindow();
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  // True when the environment names an X11 or Wayland display to open a window on.
  static bool DisplayAvailable();

  // Creates the window and its GL context and makes the context current. `preferences` may be
  // null (nothing remembered); it must outlive the Window. Returns false after logging the
  // reason (no video driver, no GL context of the asked version...).
  bool Open(const WindowSettings& settings, PreferenceStore* preferences);
  void Close();
  bool isOpen() const { return window_ != nullptr; }

  // Feeds this frame's events: Input::Of(world).BeginFrame(), then keys and mouse into Input,
  // pointer presses to `sink` first (only a mouse press no widget took sets Input's button),
  // moves and releases to both, every event to sink->OnEvent; the wheel scrolls a widget or
  // else reaches Input. F11 toggles full screen. Losing focus cancels every press and lets
  // every key and button go. Minimising the window or the app going to the background pauses
  // the application (World::SetApplicationPaused(true)); a restore or the return to the
  // foreground resumes it. Returns false once the player asked to close the window. `sink`
  // may be null.
  bool PumpEvents(World& world, WindowEventSink* sink);

  // Shows the frame drawn into the back buffer (waits for vsync when it is on).
  void Present();
  // Clears the back buffer to a colour (components in [0, 1]) and the depth buffer.
  void Clear(float red, float green, float blue);

  // Writes the back buffer, as drawn so far this frame, to a PNG file (RGB, top row first).
  // Call before Present. Returns false after logging why (no window, cannot write the file).
  bool Screenshot(const std::filesystem::path& file) const;

  // Drawable size in pixels (larger than the logical size on high-DPI screens).
  int pixelWidth() const { return pixelWidth_; }
  int pixelHeight() const { return pixelHeight_; }
  // Pixels per logical point (1 on ordinary screens).
  float pixelScale() const { return pixelScale_; }

  void SetFullScreen(bool fullScreen);
  bool fullScreen() const { return fullScreen_; }
  bool isGles() const { return gles_; }

  SDL_Window* sdlWindow() const { return window_; }
  void* glContext() const { return context_; }

 private:
  void UpdateSizes();
  void RememberSize();
  Vec2 ToPixels(float windowX, float windowY) const;

  SDL_Window* window_ = nullptr;
  void* context_ = nullptr;
  PreferenceStore* preferences_ = nullptr;
  bool remember_ = true;
  bool fullScreen_ = false;
  bool gles_ = false;
  int pixelWidth_ = 0, pixelHeight_ = 0;
  int logicalWidth_ = 0, logicalHeight_ = 0;
  float pixelScale_ = 1.f;
  bool mouseHeldByWidget_ = false;
};

}  // namespace platform
