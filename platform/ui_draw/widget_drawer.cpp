#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/ui.h"
#include "platform/ui_draw.h"
#include "platform/ui_draw/widget_painter.h"

namespace platform {

namespace {

// Bold reads better than regular over a busy battlefield. Installed by the setup script.
constexpr const char* kFontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
};
// Font sizes baked into the atlas, in pixels; texts use the nearest larger one.
constexpr float kFontSizes[] = {14.f, 20.f, 28.f, 40.f, 56.f, 80.f};
// The layout scale of world-space widgets: the same as an overlay canvas of this height.
constexpr float kWorldReferenceHeight = 720.f;
// A world-space bar without a RectTransform: layout units.
constexpr Vec2 kWorldBarSize{110.f, 11.f};
// How long a text's "Animation" pulse lasts, seconds, and how much it grows at its peak.
constexpr double kPulseSeconds = 0.45;
constexpr float kPulseGrowth = 0.45f;

struct WorldItem {
  Component* widget = nullptr;
  Vec2 screen{0.f};  // model pixels, bottom-left origin
  float depth = 0.f;
};

bool Shows(const Component& c) { return c.IsActiveAndEnabled(); }

}  // namespace

struct WidgetDrawer::State {
  bool ready = false;
  World* world = nullptr;  // of the last Draw, for HandleEvent
  bool textInput = false;
  WidgetPainter painter;
  ScreenLayout layout;
  std::vector<Text*> texts;
  std::vector<Slider*> sliders;
  std::vector<Image*> images;
  std::vector<WorldItem> worldItems;
};

WidgetDrawer::WidgetDrawer() : state_(std::make_unique<State>()) {}
WidgetDrawer::~WidgetDrawer() { Shutdown(); }

bool WidgetDrawer::Init(SDL_Window* window, void* glContext) {
  if (state_->ready) return true;
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing of ImGui's own is remembered: the model is the truth
  io.LogFilename = nullptr;
  int profile = 0;
  SDL_GL_GetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, &profile);
  const char* glsl = profile == SDL_GL_CONTEXT_PROFILE_ES ? "#version 300 es" : "#version 330 core";
  if (!ImGui_ImplSDL2_InitForOpenGL(window, glContext)) {
    LogError("WidgetDrawer: ImGui could not attach to the SDL window.");
    ImGui::DestroyContext();
    return false;
  }
  if (!ImGui_ImplOpenGL3_Init(glsl)) {
    LogError("WidgetDrawer: ImGui's OpenGL renderer did not start (" + std::string(glsl) + ").");
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    return false;
  }
  std::vector<ImFont*> fonts;
  for (const char* file : kFontFiles) {
    if (FILE* f = std::fopen(file, "rb")) {
      std::fclose(f);
      for (float size : kFontSizes) {
        ImFontConfig config;
        config.OversampleH = 2;
        config.OversampleV = 1;
        if (ImFont* font = io.Fonts->AddFontFromFileTTF(file, size, &config)) fonts.push_back(font);
      }
      break;
    }
  }
  if (fonts.empty()) {
    LogWarning("WidgetDrawer: no DejaVu font found (package fonts-dejavu-core); using ImGui's built-in font.");
    fonts.push_back(io.Fonts->AddFontDefault());
  }
  state_->painter.SetFonts(std::move(fonts));
  state_->ready = true;
  return true;
}

void WidgetDrawer::Shutdown() {
  if (!state_ || !state_->ready) return;
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  state_->ready = false;
  state_->world = nullptr;
}

bool WidgetDrawer::wantsTextInput() const {
  if (!state_->world) return false;
  const PointerRouter* router = state_->world->Instance<PointerRouter>();
  return router && router->focusedInput();
}

void WidgetDrawer::HandleEvent(const SDL_Event& event) {
  if (!state_->world) return;
  const PointerRouter* router = state_->world->Instance<PointerRouter>();
  InputField* field = router ? router->focusedInput() : nullptr;
  if (!field) return;
  if (event.type == SDL_TEXTINPUT) {
    field->Insert(event.text.text);
  } else if (event.type == SDL_KEYDOWN) {
    switch (event.key.keysym.sym) {
      case SDLK_BACKSPACE:
        field->Backspace();
        break;
      case SDLK_RETURN:
      case SDLK_KP_ENTER:
      case SDLK_ESCAPE:
        field->Submit();
        break;
      default:
        break;
    }
  }
}

namespace {

PaintRect Flip(const ScreenRect& r, float height) {
  return PaintRect{ImVec2(r.min.x, height - r.max.y), ImVec2(r.max.x, height - r.min.y)};
}

// 1 at rest; grows and settles back while the text's "Animation" pulse runs.
float PulseOf(const Object& o, double now) {
  const Animation* animation = o.GetComponent<Animation>();
  if (!animation || animation->playCount() == 0) return 1.f;
  const double t = (now - animation->lastPlayTime()) / kPulseSeconds;
  if (t < 0.0 || t >= 1.0) return 1.f;
  return 1.f + kPulseGrowth * static_cast<float>(std::sin(t * 3.14159265358979));
}

// The label of a button or switch that cannot be pressed now reads dimmed.
bool InsideDisabledControl(const Object& o) {
  int depth = 0;
  for (const Object* p = &o; p && depth < 3; p = p->parent(), ++depth) {
    for (const auto& c : p->components()) {
      if (const auto* click = dynamic_cast<const ClickHandler*>(c.get())) return !click->IsInteractable();
    }
  }
  return false;
}

}  // namespace

void WidgetDrawer::Draw(World& world, const Camera* camera, int pixelWidth, int pixelHeight) {
  State& s = *state_;
  s.world = &world;
  if (pixelWidth <= 0 || pixelHeight <= 0) return;
  const Vec2 view(static_cast<float>(pixelWidth), static_cast<float>(pixelHeight));
  PointerRouter& router = PointerRouter::Of(world);
  router.SetViewSize(view);

  // Text input follows the focus, so an on-screen keyboard shows only when it is wanted.
  const bool wantText = router.focusedInput() != nullptr;
  if (s.ready && wantText != s.textInput) {
    wantText ? SDL_StartTextInput() : SDL_StopTextInput();
    s.textInput = wantText;
  }
  if (!s.ready) return;

  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  // Everything is placed in drawable pixels, whatever the window's point size.
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(view.x, view.y);
  io.DisplayFramebufferScale = ImVec2(1.f, 1.f);
  ImGui::NewFrame();
  ImDrawList& list = *ImGui::GetBackgroundDrawList();
  const double now = world.time();

  // --- world-space widgets: below the overlay, far ones first
  if (camera) {
    s.worldItems.clear();
    world.FindComponents(s.texts);
    world.FindComponents(s.sliders);
    world.FindComponents(s.images);
    auto consider = [&](Component* c) {
      if (!Shows(*c)) return;
      const Object& o = c->object();
      const Canvas* canvas = Canvas::Of(o);
      const bool worldSpace = canvas ? canvas->renderMode == CanvasMode::WorldSpace : !o.GetComponent<RectTransform>();
      if (!worldSpace || !camera->DrawsLayer(o.layer())) return;
      WorldItem item;
      item.widget = c;
      if (!camera->WorldToScreenPoint(o.position(), item.screen, item.depth)) return;
      s.worldItems.push_back(item);
    };
    for (Text* t : s.texts) consider(t);
    for (Slider* t : s.sliders) consider(t);
    for (Image* t : s.images) consider(t);
    std::sort(s.worldItems.begin(), s.worldItems.end(),
              [](const WorldItem& a, const WorldItem& b) { return a.depth > b.depth; });
    // World widgets are laid out like an overlay of the reference height: same size on
    // every screen, relative to its height.
    const float scale = view.y / kWorldReferenceHeight;
    for (const WorldItem& item : s.worldItems) {
      const Object& o = item.widget->object();
      const Vec3 objectScale = o.lossyScale();
      const RectTransform* rect = o.GetComponent<RectTransform>();
      const ImVec2 centre(item.screen.x, view.y - item.screen.y);
      if (centre.x < -200.f || centre.x > view.x + 200.f || centre.y < -200.f || centre.y > view.y + 200.f) continue;
      if (auto* text = dynamic_cast<Text*>(item.widget)) {
        const float px = text->fontSize * scale * std::fabs(objectScale.y) * PulseOf(o, now);
        const float w = rect ? rect->size.x * scale * std::fabs(objectScale.x) : 0.f;
        const PaintRect r{ImVec2(centre.x - w * 0.5f, centre.y - px), ImVec2(centre.x + w * 0.5f, centre.y + px)};
        s.painter.Text(list, r, text->text, text->color, px, text->alignment, text->outline);
        continue;
      }
      const Vec2 size = (rect ? rect->size : kWorldBarSize) * scale * glm::abs(Vec2(objectScale.x, objectScale.y));
      const PaintRect r{ImVec2(centre.x - size.x * 0.5f, centre.y - size.y * 0.5f),
                        ImVec2(centre.x + size.x * 0.5f, centre.y + size.y * 0.5f)};
      if (auto* slider = dynamic_cast<Slider*>(item.widget)) s.painter.Slider(list, r, *slider);
      if (auto* image = dynamic_cast<Image*>(item.widget)) s.painter.Image(list, r, *image);
    }
  }

  // --- screen-space canvases, back to front
  s.layout.Build(world, view);
  for (const PlacedWidget& placed : s.layout.widgets()) {
    if (!placed.visible()) continue;
    const Object& o = *placed.object;
    const PaintRect r = Flip(placed.pixels, view.y);
    const PaintRect clip = Flip(placed.clip, view.y);
    list.PushClipRect(clip.min, clip.max, true);
    const float scale = placed.frame.scale;
    for (const auto& component : o.components()) {
      Component* c = component.get();
      if (!Shows(*c)) continue;
      if (auto* window = dynamic_cast<Window*>(c)) {
        s.painter.Window(list, r, *window, scale);
        if (!window->title.empty()) {
          const float px = 30.f * scale;
          const PaintRect bar{r.min, ImVec2(r.max.x, r.min.y + px * 2.f)};
          s.painter.Text(list, bar, window->title, Color(1.f), px, TextAlignment::Center, false);
        }
      } else if (auto* image = dynamic_cast<Image*>(c)) {
        s.painter.Image(list, r, *image);
      } else if (auto* slider = dynamic_cast<Slider*>(c)) {
        s.painter.Slider(list, r, *slider);
      } else if (auto* button = dynamic_cast<Button*>(c)) {
        s.painter.Button(list, r, *button, router.IsHovered(o), router.IsPressed(o));
      } else if (auto* toggle = dynamic_cast<Toggle*>(c)) {
        s.painter.Toggle(list, r, *toggle, router.IsHovered(o), router.IsPressed(o));
      } else if (auto* dropdown = dynamic_cast<Dropdown*>(c)) {
        s.painter.Dropdown(list, r, *dropdown, router.IsHovered(o), router.IsPressed(o), scale);
      } else if (auto* field = dynamic_cast<InputField*>(c)) {
        s.painter.Input(list, r, *field, router.focusedInput() == field, world.unscaledTime(), scale);
      } else if (auto* text = dynamic_cast<Text*>(c)) {
        const float px = text->fontSize * scale * std::fabs(o.lossyScale().y) * PulseOf(o, now);
        Color base = text->color;
        if (InsideDisabledControl(o)) base.a *= 0.45f;
        s.painter.Text(list, r, text->text, base, px, text->alignment, text->outline);
      }
    }
    list.PopClipRect();
  }

  ImGui::Render();
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

}  // namespace platform
