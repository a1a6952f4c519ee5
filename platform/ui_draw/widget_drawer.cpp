#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/ui.h"
#include "platform/ui_draw.h"
#include "platform/ui_draw/hud_layer.h"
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
// World widgets read smaller than the HUD, so labels do not crowd the field.
constexpr float kWorldScale = 0.75f;
// Pixels (at the reference height) between the widgets of one world-space column.
constexpr float kColumnGap = 3.f;
// World widgets have their full size up to this distance from the camera (world units) and
// shrink beyond it, down to kFarShrink of it, so labels far away do not crowd each other.
constexpr float kFullSizeDepth = 22.f;
constexpr float kFarShrink = 0.55f;
// A world-space bar without a RectTransform: layout units.
constexpr Vec2 kWorldBarSize{110.f, 11.f};
// How long a text's "Animation" pulse lasts, seconds, and how much it grows at its peak.
constexpr double kPulseSeconds = 0.45;
constexpr float kPulseGrowth = 0.45f;

struct WorldItem {
  Component* widget = nullptr;
  const Object* group = nullptr;  // the widgets of one column share it (their parent)
  float height = 0.f;             // world height of the widget's object: column order
  Vec2 screen{0.f};               // model pixels, bottom-left origin
  float depth = 0.f;              // of the column's anchor, once placed
  ImVec2 centre{0.f, 0.f};        // where it is drawn, ImGui pixels
  Vec2 size{0.f};                 // pixels
  uint32_t order = 0;             // position in its column, for a stable draw order
};

bool Shows(const Component& c) { return c.IsActiveAndEnabled(); }

// Draws one finished list (after ImGui::Render) into the current framebuffer.
void DrawList(ImDrawList& list, Vec2 view) {
  ImDrawList* lists[1] = {&list};
  ImDrawData data;
  data.Valid = true;
  data.CmdLists = lists;
  data.CmdListsCount = 1;
  data.TotalVtxCount = list.VtxBuffer.Size;
  data.TotalIdxCount = list.IdxBuffer.Size;
  data.DisplayPos = ImVec2(0.f, 0.f);
  data.DisplaySize = ImVec2(view.x, view.y);
  data.FramebufferScale = ImVec2(1.f, 1.f);
  ImGui_ImplOpenGL3_RenderDrawData(&data);
}

}  // namespace

struct WidgetDrawer::State {
  void DrawWorldWidgets(World& scene, const Camera& camera, Vec2 view, ImDrawList& list);

  bool ready = false;
  World* world = nullptr;  // of the last Draw, for HandleEvent
  bool textInput = false;
  WidgetPainter painter;
  HudLayer hud;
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
  // Only ImGui's renderer is used: its SDL platform half would take over the mouse cursor and
  // capture, which belong to the window, and no ImGui widget needs its input.
  if (!window || !glContext || SDL_GL_GetCurrentContext() != glContext) {
    LogError("WidgetDrawer: Init needs the window's GL context current.");
    ImGui::DestroyContext();
    return false;
  }
  if (!ImGui_ImplOpenGL3_Init(glsl)) {
    LogError("WidgetDrawer: ImGui's OpenGL renderer did not start (" + std::string(glsl) + ").");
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
  state_->hud.Shutdown();
  ImGui_ImplOpenGL3_Shutdown();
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
      case SDLK_a:
        if (event.key.keysym.mod & KMOD_CTRL) field->SelectAll();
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

// World-space widgets that share a parent (a tank's name label and its bars) form a column of
// constant on-screen size: its bottom sits where the lowest of them projects, and the others
// stack above it in the order of their world heights, so they never overlap at any distance.
// Columns are drawn far to near, beneath every overlay. Bars at their minimum (no shield) are
// left out.
void WidgetDrawer::State::DrawWorldWidgets(World& scene, const Camera& camera, Vec2 view, ImDrawList& list) {
  const double now = scene.time();
  const float scale = view.y / kWorldReferenceHeight * kWorldScale;
  worldItems.clear();
  scene.FindComponents(texts);
  scene.FindComponents(sliders);
  scene.FindComponents(images);
  auto consider = [&](Component* c) {
    if (!Shows(*c)) return;
    const Object& o = c->object();
    const Canvas* canvas = Canvas::Of(o);
    const bool worldSpace = canvas ? canvas->renderMode == CanvasMode::WorldSpace : !o.GetComponent<RectTransform>();
    if (!worldSpace || !camera.DrawsLayer(o.layer())) return;
    WorldItem item;
    item.widget = c;
    item.group = o.parent() ? o.parent() : &o;
    const Vec3 at = o.position();
    item.height = at.y;
    if (!camera.WorldToScreenPoint(at, item.screen, item.depth)) return;
    const float distance = std::clamp(kFullSizeDepth / item.depth, kFarShrink, 1.f);
    const Vec3 objectScale = glm::abs(o.lossyScale()) * distance;
    const RectTransform* rect = o.GetComponent<RectTransform>();
    if (auto* text = dynamic_cast<Text*>(c)) {
      if (text->text.empty()) return;
      const float px = text->fontSize * scale * objectScale.y;
      item.size = Vec2(rect ? rect->size.x * scale * objectScale.x : 0.f, px * 1.15f);
    } else {
      if (auto* slider = dynamic_cast<Slider*>(c); slider && slider->normalizedValue() <= 0.f) return;
      item.size = (rect ? rect->size : kWorldBarSize) * scale * Vec2(objectScale.x, objectScale.y);
    }
    worldItems.push_back(item);
  };
  for (Text* t : texts) consider(t);
  for (Slider* t : sliders) consider(t);
  for (Image* t : images) consider(t);

  // Columns: group together, lowest first.
  std::sort(worldItems.begin(), worldItems.end(), [](const WorldItem& a, const WorldItem& b) {
    return a.group != b.group ? a.group < b.group : a.height < b.height;
  });
  const float gap = kColumnGap * scale;
  for (size_t i = 0; i < worldItems.size();) {
    size_t end = i;
    while (end < worldItems.size() && worldItems[end].group == worldItems[i].group) ++end;
    const WorldItem& anchor = worldItems[i];
    float bottom = view.y - anchor.screen.y;  // ImGui pixels grow downwards
    for (size_t k = i; k < end; ++k) {
      WorldItem& item = worldItems[k];
      item.centre = ImVec2(anchor.screen.x, bottom - item.size.y * 0.5f);
      item.depth = anchor.depth;
      bottom -= item.size.y + gap;
    }
    i = end;
  }
  // Far columns first; within a column bottom to top. (A plain sort: no buffer per frame.)
  for (size_t i = 0; i < worldItems.size(); ++i) worldItems[i].order = static_cast<uint32_t>(i);
  std::sort(worldItems.begin(), worldItems.end(), [](const WorldItem& a, const WorldItem& b) {
    return a.depth != b.depth ? a.depth > b.depth : a.order < b.order;
  });

  for (const WorldItem& item : worldItems) {
    const ImVec2 c = item.centre;
    if (c.x < -200.f || c.x > view.x + 200.f || c.y < -200.f || c.y > view.y + 200.f) continue;
    const PaintRect r{ImVec2(c.x - item.size.x * 0.5f, c.y - item.size.y * 0.5f),
                      ImVec2(c.x + item.size.x * 0.5f, c.y + item.size.y * 0.5f)};
    if (auto* text = dynamic_cast<Text*>(item.widget)) {
      const float px = item.size.y / 1.15f * PulseOf(text->object(), now);
      painter.Text(list, r, text->text, text->color, px, text->alignment, text->outline, text->backgroundColor);
    } else if (auto* slider = dynamic_cast<Slider*>(item.widget)) {
      painter.Slider(list, r, *slider);
    } else if (auto* image = dynamic_cast<Image*>(item.widget)) {
      painter.Image(list, r, *image);
    }
  }
}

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
  // Everything is placed in drawable pixels, whatever the window's point size.
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(view.x, view.y);
  io.DisplayFramebufferScale = ImVec2(1.f, 1.f);
  const double dt = world.unscaledDeltaTime();
  io.DeltaTime = dt > 0.0 ? static_cast<float>(dt) : 1.f / 60.f;
  ImGui::NewFrame();
  // World widgets move with the scene and are drawn straight into each frame; the screen's
  // widgets (the HUD) go through the layer, which draws them again only when they change.
  ImDrawList& worldList = *ImGui::GetBackgroundDrawList();
  ImDrawList& list = *ImGui::GetForegroundDrawList();
  const double now = world.time();

  if (camera) s.DrawWorldWidgets(world, *camera, view, worldList);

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
        s.painter.Text(list, r, text->text, base, px, text->alignment, text->outline, text->backgroundColor);
      }
    }
    list.PopClipRect();
  }

  ImGui::Render();
  DrawList(worldList, view);
  if (!s.hud.Draw(list, pixelWidth, pixelHeight)) DrawList(list, view);
}

}  // namespace platform
