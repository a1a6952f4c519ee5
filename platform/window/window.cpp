#include "platform/window.h"

#include <SDL.h>
#include "platform/gl/gl_api.h"

#include <algorithm>
#include <cstdlib>

#include "platform/input.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/window/key_map.h"

namespace platform {
namespace {

// Preference keys of the window's remembered size (logical points) and full-screen state.
constexpr const char* kPrefWidth = "windowWidth";
constexpr const char* kPrefHeight = "windowHeight";
constexpr const char* kPrefFullScreen = "windowFullScreen";

// Smallest window the HUD stays readable in; the largest guards against damaged preferences.
constexpr int kMinWidth = 640, kMinHeight = 360, kMaxSide = 16384;

#ifdef __EMSCRIPTEN__
constexpr bool kInPage = true;
#else
constexpr bool kInPage = false;
#endif

// A variable that is set but empty counts as unset, so an empty DISPLAY does not announce a
// display.
bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// `known` must be checked before the result is used: for a side button it is false and the
// returned Left is only a filler.
MouseButton ToMouseButton(uint8_t sdlButton, bool& known) {
  known = true;
  switch (sdlButton) {
    case SDL_BUTTON_LEFT: return MouseButton::Left;
    case SDL_BUTTON_RIGHT: return MouseButton::Right;
    case SDL_BUTTON_MIDDLE: return MouseButton::Middle;
    default: known = false; return MouseButton::Left;
  }
}

}  // namespace

DesktopWindow::~DesktopWindow() { Close(); }

bool DesktopWindow::DisplayAvailable() { return EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY"); }

bool DesktopWindow::Open(const WindowSettings& settings, PreferenceStore* preferences) {
  if (window_) return true;
  preferences_ = preferences;
  remember_ = !settings.forceSize;

  if (settings.gles) SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
  // Touch screens deliver finger events; the synthetic mouse events SDL would add for them are
  // skipped in the pump, so one finger is never seen as two pointers.
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    LogError(std::string("Window: cannot start the video system: ") + SDL_GetError());
    return false;
  }

  if (settings.gles) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  } else {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
  }
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);

  int width = settings.width, height = settings.height;
  bool fullScreen = settings.fullScreen;
  if (preferences_ && remember_) {
    width = preferences_->GetInt(kPrefWidth, width);
    height = preferences_->GetInt(kPrefHeight, height);
    fullScreen = preferences_->GetInt(kPrefFullScreen, fullScreen ? 1 : 0) != 0;
  }
#ifdef __EMSCRIPTEN__
  (void)kMinWidth, (void)kMinHeight, (void)kMaxSide;
  // The page's canvas: the page sizes it (SDL follows its CSS size, and the device's pixel
  // ratio, on every resize), a phone's screen may be smaller than a desktop window's minimum,
  // full screen is the browser's or the installed app's, and the page remembers no size.
  fullScreen = false;
  remember_ = false;
#else
  width = std::clamp(width, kMinWidth, kMaxSide);
  height = std::clamp(height, kMinHeight, kMaxSide);
#endif

  uint32_t flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (fullScreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  window_ = SDL_CreateWindow(settings.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             width, height, flags);
  if (!window_) {
    LogError(std::string("Window: cannot create the window: ") + SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    return false;
  }
#ifndef __EMSCRIPTEN__
  SDL_SetWindowMinimumSize(window_, kMinWidth, kMinHeight);
#endif
  context_ = SDL_GL_CreateContext(window_);
  if (!context_) {
    LogError(std::string("Window: cannot create an ") + (settings.gles ? "OpenGL ES 3.0" : "OpenGL 3.3 core") +
             " context: " + SDL_GetError());
    Close();
    return false;
  }
  SDL_GL_MakeCurrent(window_, context_);
  // Adaptive vsync where the driver has it, plain vsync otherwise. The page draws once per
  // animation frame of the browser whatever is asked here (its main loop sets that).
  if (kInPage) {
  } else if (settings.vsync) {
    if (SDL_GL_SetSwapInterval(-1) != 0) SDL_GL_SetSwapInterval(1);
  } else {
    SDL_GL_SetSwapInterval(0);
  }
  gles_ = !GlIsDesktop();
  fullScreen_ = fullScreen;
  UpdateSizes();
  LogInfo(std::string("Window: ") + std::to_string(pixelWidth_) + "x" + std::to_string(pixelHeight_) +
          " pixels, " + reinterpret_cast<const char*>(glGetString(GL_VERSION)) + " on " +
          reinterpret_cast<const char*>(glGetString(GL_RENDERER)) + ".");
  return true;
}

// May run repeatedly, as it does when the destructor follows an explicit Close: the cleared
// pointers skip the SDL teardown. The context goes before the window it was made for. preferences_
// is kept, so a later call reaches the store again.
void DesktopWindow::Close() {
  if (context_) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
  context_ = nullptr;
  if (window_) {
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  }
  if (preferences_) preferences_->FlushIfDirty();
}

// Caches drawable and logical sizes together so that they always describe the same moment. A
// drawable 2560 wide in a window 1280 wide gives a scale of 2; a zero width gives 1 and avoids the
// division.
void DesktopWindow::UpdateSizes() {
  if (!window_) return;
  SDL_GL_GetDrawableSize(window_, &pixelWidth_, &pixelHeight_);
  SDL_GetWindowSize(window_, &logicalWidth_, &logicalHeight_);
  pixelScale_ = logicalWidth_ > 0 ? static_cast<float>(pixelWidth_) / static_cast<float>(logicalWidth_) : 1.f;
}

// Only sets the values and asks for no flush, since it runs for each size event while the player
// drags an edge; Close does the flushing.
void DesktopWindow::RememberSize() {
  if (!preferences_ || !remember_) return;
  preferences_->SetInt(kPrefFullScreen, fullScreen_ ? 1 : 0);
  // The full-screen size is the screen's, not the player's choice: keep the windowed one.
  if (!fullScreen_) {
    preferences_->SetInt(kPrefWidth, logicalWidth_);
    preferences_->SetInt(kPrefHeight, logicalHeight_);
  }
}

void DesktopWindow::SetFullScreen(bool fullScreen) {
  if (!window_ || fullScreen == fullScreen_) return;
  // On failure neither fullScreen_ nor the preferences change, so both keep describing the mode
  // the window is still in.
  if (SDL_SetWindowFullscreen(window_, fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
    LogWarning(std::string("Window: cannot switch full screen: ") + SDL_GetError());
    return;
  }
  // Must precede RememberSize, which reads this flag to decide whether the current size is worth
  // storing.
  fullScreen_ = fullScreen;
  UpdateSizes();
  RememberSize();
}

// SDL counts y downwards from the top, the drawable upwards from the bottom. With scale 2 and a
// pixel height of 1440, the point (100, 50) becomes (200, 1340).
Vec2 DesktopWindow::ToPixels(float windowX, float windowY) const {
  return Vec2(windowX * pixelScale_, static_cast<float>(pixelHeight_) - windowY * pixelScale_);
}

bool DesktopWindow::PumpEvents(World& world, WindowEventSink* sink) {
  Input& input = Input::Of(world);
  input.BeginFrame();
  bool keepOpen = true;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (sink) sink->OnEvent(e);
    switch (e.type) {
      case SDL_QUIT:
        keepOpen = false;
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          UpdateSizes();
          RememberSize();
        } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          // Only lets go of the controls: a window behind another one still plays, not paused.
          if (sink) sink->CancelPointers();
          input.ReleaseAll();
        } else if (e.window.event == SDL_WINDOWEVENT_MINIMIZED) {
          world.SetApplicationPaused(true);
        } else if (e.window.event == SDL_WINDOWEVENT_RESTORED || e.window.event == SDL_WINDOWEVENT_MAXIMIZED) {
          // A minimised window may come back maximised without a restore event.
          world.SetApplicationPaused(false);
        }
        break;
      // A phone or tablet sending the app to the background and bringing it back.
      case SDL_APP_WILLENTERBACKGROUND:
      case SDL_APP_DIDENTERBACKGROUND:
        world.SetApplicationPaused(true);
        break;
      case SDL_APP_DIDENTERFOREGROUND:
        world.SetApplicationPaused(false);
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const bool down = e.type == SDL_KEYDOWN;
        if (down && !e.key.repeat && e.key.keysym.scancode == SDL_SCANCODE_F11) SetFullScreen(!fullScreen_);
        if (sink && sink->WantsTextInput() && down) break;  // typing into a field, not driving
        input.SetKey(KeyFromScancode(e.key.keysym.scancode), down);
        break;
      }
      case SDL_MOUSEMOTION: {
        if (e.motion.which == SDL_TOUCH_MOUSEID) break;
        const Vec2 p = ToPixels(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y));
        input.SetMousePosition(p);
        if (sink) sink->PointerMove(-1, p);
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        if (e.button.which == SDL_TOUCH_MOUSEID) break;
        bool known = false;
        const MouseButton button = ToMouseButton(e.button.button, known);
        if (!known) break;
        const Vec2 p = ToPixels(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
        input.SetMousePosition(p);
        const bool down = e.type == SDL_MOUSEBUTTONDOWN;
        if (button == MouseButton::Left && sink) {
          if (down) {
            // A press a widget took never reaches the desktop aiming.
            if (!sink->PointerDown(-1, p)) input.SetMouseButton(button, true);
          } else {
            sink->PointerUp(-1, p);
            input.SetMouseButton(button, false);
          }
        } else {
          input.SetMouseButton(button, down);
        }
        break;
      }
      case SDL_MOUSEWHEEL: {
        const auto steps = static_cast<float>(e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y);
        if (!sink || !input.hasMouse() || !sink->Scroll(input.mousePosition(), steps)) input.AddScroll(steps);
        break;
      }
      case SDL_FINGERDOWN:
      case SDL_FINGERMOTION:
      case SDL_FINGERUP: {
        input.NoteTouch();
        if (!sink) break;
        const Vec2 p(e.tfinger.x * static_cast<float>(pixelWidth_),
                     (1.f - e.tfinger.y) * static_cast<float>(pixelHeight_));
        const auto id = static_cast<int64_t>(e.tfinger.fingerId);
        if (e.type == SDL_FINGERDOWN) sink->PointerDown(id, p);
        else if (e.type == SDL_FINGERMOTION) sink->PointerMove(id, p);
        else sink->PointerUp(id, p);
        break;
      }
      default:
        break;
    }
  }
  return keepOpen;
}

void DesktopWindow::Clear(float red, float green, float blue) {
  if (!window_) return;
  // Set again on every clear, so drawing follows a resized window without a separate resize step.
  glViewport(0, 0, pixelWidth_, pixelHeight_);
  glClearColor(red, green, blue, 1.f);
  glClearDepthf(1.f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void DesktopWindow::Present() {
  // The back buffer's contents are undefined after the swap, which is why reading it back has to
  // happen earlier.
  if (window_) SDL_GL_SwapWindow(window_);
}

}  // namespace platform
