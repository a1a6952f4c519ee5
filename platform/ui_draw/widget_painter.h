// WidgetPainter: paints single widgets of the model into an ImGui draw list, in pixels with
// the origin at the top-left (ImGui's space); the drawer flips the model's Y before calling.
// Keeps its scratch buffers (text runs) across frames. Internal to platform/ui_draw.
#pragma once

#include <vector>

#include <imgui.h>

#include "platform/ui.h"

namespace platform {

struct PaintRect {
  ImVec2 min;  // top-left, pixels
  ImVec2 max;  // bottom-right
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  ImVec2 centre() const { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }
};

class WidgetPainter {
 public:
  // Fonts of the atlas from small to large; the painter picks the smallest one at least as
  // large as the text it draws, so glyphs are only ever scaled down.
  void SetFonts(std::vector<ImFont*> fonts) { fonts_ = std::move(fonts); }

  void Image(ImDrawList& list, const PaintRect& r, const platform::Image& image) const;
  void Slider(ImDrawList& list, const PaintRect& r, const platform::Slider& slider) const;
  void Window(ImDrawList& list, const PaintRect& r, const platform::Window& window, float scale) const;
  void Button(ImDrawList& list, const PaintRect& r, const platform::Button& button, bool hovered, bool pressed) const;
  void Toggle(ImDrawList& list, const PaintRect& r, const platform::Toggle& toggle, bool hovered, bool pressed) const;
  void Dropdown(ImDrawList& list, const PaintRect& r, const platform::Dropdown& dropdown, bool hovered, bool pressed,
                float scale);
  void Input(ImDrawList& list, const PaintRect& r, const InputField& field, bool focused, double time, float scale);
  // Draws the text with its colour runs, lines centred vertically in `r`; `pixelSize` is the
  // line height in pixels.
  void Text(ImDrawList& list, const PaintRect& r, std::string_view markup, const Color& base, float pixelSize,
            TextAlignment alignment, bool outline, const Color& background = Color(0.f));

 private:
  ImFont* FontFor(float pixelSize) const;
  std::vector<ImFont*> fonts_;
  std::vector<TextRun> runs_;
};

ImU32 ToImColor(const Color& c);
// The colour lightened (amount > 0) or darkened (< 0) by `amount` in [-1, 1].
Color Shade(const Color& c, float amount);

}  // namespace platform
