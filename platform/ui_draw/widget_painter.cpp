/*
 * Turns widget state into ImGui shapes: each painting method appends triangles to the caller's
 * draw list, in ImGui pixels with y growing downwards, and nothing reaches GL until the caller
 * renders that list. Call order is stacking order, so faces come before borders, panels before
 * text and outlines before letters. Dropdown is composed from Button and Text, and Input borrows
 * Text for its placeholder. The methods share two pieces of state: the fonts, which FontFor
 * searches and which must be set in ascending size, and the scratch runs, which every Text call
 * that draws overwrites. An ImGui context must exist, since FontFor falls back to its current
 * font.
 */
#include "platform/ui_draw/widget_painter.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

constexpr float kRounding = 0.22f;  // share of the shorter side used as corner radius

// Uses the shorter side, so a wide button and a tall panel of equal thickness get equal corners:
// 200 x 40 gives 40 * 0.22 = 8.8 pixels.
float Corner(const PaintRect& r) { return std::min(r.width(), r.height()) * kRounding; }

}  // namespace

// Clamps before packing, because a channel above 1 or below 0 would spill into its neighbours'
// bits. Adding 0.5 makes the cast round instead of truncate: 0.5 becomes 127.5 + 0.5 = 128.
ImU32 ToImColor(const Color& c) {
  const Color k = glm::clamp(c, Color(0.f), Color(1.f));
  return IM_COL32(static_cast<int>(k.r * 255.f + 0.5f), static_cast<int>(k.g * 255.f + 0.5f),
                  static_cast<int>(k.b * 255.f + 0.5f), static_cast<int>(k.a * 255.f + 0.5f));
}

// The sign picks the target, white for positive and black for negative, and the size is the share
// of the way there: -0.25 turns 0.8 into 0.6. Alpha passes through, so callers fade separately.
Color Shade(const Color& c, float amount) {
  const Vec3 rgb(c);
  const Vec3 target = amount >= 0.f ? Vec3(1.f) : Vec3(0.f);
  return Color(glm::mix(rgb, target, std::fabs(amount)), c.a);
}

// Picks the first font at least as large as asked, so glyphs are scaled down rather than blown up:
// with 14, 20 and 28 loaded, 21 gives 28. This relies on ascending order. Requests above the
// largest size get the last font, enlarged. The result is only the glyph source; callers still
// pass their own pixel size when measuring and drawing.
ImFont* WidgetPainter::FontFor(float pixelSize) const {
  if (fonts_.empty()) return ImGui::GetFont();
  for (ImFont* font : fonts_) {
    if (font->FontSize >= pixelSize) return font;
  }
  return fonts_.back();
}

void WidgetPainter::Image(ImDrawList& list, const PaintRect& r, const platform::Image& image) const {
  const ImU32 col = ToImColor(image.color);
  switch (image.shape) {
    case ImageShape::Rectangle:
      list.AddRectFilled(r.min, r.max, col);
      break;
    case ImageShape::RoundedRectangle:
      list.AddRectFilled(r.min, r.max, col, Corner(r));
      break;
    case ImageShape::Disc:
      list.AddCircleFilled(r.centre(), std::min(r.width(), r.height()) * 0.5f, col);
      break;
    case ImageShape::Ring: {
      const float radius = std::min(r.width(), r.height()) * 0.5f;
      const float thickness = std::max(2.f, radius * 0.08f);
      list.AddCircle(r.centre(), radius - thickness * 0.5f, col, 0, thickness);
      break;
    }
  }
}

// Also paints plain progress bars: a slider that is not interactable gets no handle.
void WidgetPainter::Slider(ImDrawList& list, const PaintRect& r, const platform::Slider& slider) const {
  const float rounding = r.height() * 0.35f;
  list.AddRectFilled(r.min, r.max, ToImColor(slider.backgroundColor), rounding);
  const float share = slider.normalizedValue();
  if (share > 0.f) {
    const float inset = std::max(1.f, r.height() * 0.12f);
    const ImVec2 lo(r.min.x + inset, r.min.y + inset);
    // The share applies to the width left between the insets, so a full bar keeps an even margin.
    // For a 100 x 20 bar the inset is 2.4, and a share of 0.5 ends the fill at 2.4 + 95.2 * 0.5 =
    // 50.
    const ImVec2 hi(lo.x + (r.width() - 2.f * inset) * share, r.max.y - inset);
    // A bar narrower than its two insets would give a reversed rectangle, so its fill is skipped.
    if (hi.x > lo.x) list.AddRectFilled(lo, hi, ToImColor(slider.fillColor), rounding);
  }
  if (slider.interactable) {
    // The handle travels the full width, not the inset one, and is taller than the bar: at height
    // 20 its radius is 15, so it reaches 5 pixels above and below, and 15 past either end at the
    // extremes. Callers that clip to the rectangle cut those parts off.
    const float x = r.min.x + r.width() * share;
    const float radius = std::max(4.f, r.height() * 0.75f);
    list.AddCircleFilled(ImVec2(x, r.centre().y), radius, IM_COL32_WHITE);
    list.AddCircle(ImVec2(x, r.centre().y), radius, IM_COL32(0, 0, 0, 120), 0, 1.5f);
  }
}

void WidgetPainter::Window(ImDrawList& list, const PaintRect& r, const platform::Window& window, float scale) const {
  const float rounding = 14.f * scale;
  list.AddRectFilled(r.min, r.max, ToImColor(window.color), rounding);
  // The floor of 1 keeps the border visible on small views: at scale 0.4 the stroke would be only
  // 0.8 pixels.
  list.AddRect(r.min, r.max, ToImColor(Color(1.f, 1.f, 1.f, 0.18f)), rounding, 0, std::max(1.f, 2.f * scale));
}

void WidgetPainter::Button(ImDrawList& list, const PaintRect& r, const platform::Button& button, bool hovered,
                           bool pressed) const {
  Color face = button.color;
  // The order sets the precedence: disabled beats pressed, and pressed beats hovered, as a pressed
  // button usually has the pointer over it too.
  if (!button.interactable) {
    face = Shade(face, -0.35f);
    face.a *= 0.6f;
  } else if (pressed) {
    face = Shade(face, -0.25f);
  } else if (hovered) {
    face = Shade(face, 0.18f);
  }
  const float rounding = Corner(r);
  list.AddRectFilled(r.min, r.max, ToImColor(face), rounding);
  list.AddRect(r.min, r.max, ToImColor(Color(1.f, 1.f, 1.f, pressed ? 0.1f : 0.3f)), rounding, 0, 1.5f);
}

void WidgetPainter::Toggle(ImDrawList& list, const PaintRect& r, const platform::Toggle& toggle, bool hovered,
                           bool pressed) const {
  const float dim = toggle.interactable ? 1.f : 0.45f;
  const Color off(0.35f, 0.38f, 0.44f, 0.95f * dim);
  Color on = toggle.color;
  // Only the Check and Switch styles use this alpha; Row sets its own from dim and takes just the
  // red, green and blue of the colour.
  on.a *= dim;
  switch (toggle.style) {
    case ToggleStyle::Row: {
      Color fill = toggle.isOn ? Color(on.r, on.g, on.b, 0.38f * dim) : Color(1.f, 1.f, 1.f, 0.f);
      // The pointer highlight replaces the fill, so a chosen row shows white instead of its own
      // colour while hovered. An unchosen, untouched row keeps alpha 0 and adds no triangles.
      if (toggle.interactable && (hovered || pressed)) fill = Color(1.f, 1.f, 1.f, pressed ? 0.22f : 0.12f);
      if (fill.a > 0.f) list.AddRectFilled(r.min, r.max, ToImColor(fill), r.height() * 0.18f);
      if (!toggle.interactable) {
        // A struck-through row: shown, but not for choosing.
        const float y = r.centre().y;
        list.AddLine(ImVec2(r.min.x + r.width() * 0.03f, y), ImVec2(r.max.x - r.width() * 0.03f, y),
                     IM_COL32(255, 255, 255, 70), 1.5f);
      }
      break;
    }
    // A square box at the left edge of the rectangle; it does not react to hover or press.
    case ToggleStyle::Check: {
      const float side = r.height() * 0.8f;
      const ImVec2 lo(r.min.x, r.centre().y - side * 0.5f), hi(r.min.x + side, r.centre().y + side * 0.5f);
      list.AddRectFilled(lo, hi, ToImColor(toggle.isOn ? on : off), side * 0.2f);
      if (toggle.isOn) {
        // The tick is two strokes, a to b to d, placed as fractions of the box: with side 20 it
        // runs from (4.4, 10.4) down to (8.4, 14.4) and up to (15.6, 6).
        const ImVec2 a(lo.x + side * 0.22f, lo.y + side * 0.52f), b(lo.x + side * 0.42f, lo.y + side * 0.72f),
            d(lo.x + side * 0.78f, lo.y + side * 0.3f);
        list.AddLine(a, b, IM_COL32_WHITE, side * 0.12f);
        list.AddLine(b, d, IM_COL32_WHITE, side * 0.12f);
      }
      break;
    }
    case ToggleStyle::Switch: {
      const float h = r.height() * 0.8f;
      const float w = h * 1.9f;
      const ImVec2 lo(r.min.x, r.centre().y - h * 0.5f), hi(r.min.x + w, r.centre().y + h * 0.5f);
      Color track = toggle.isOn ? on : off;
      if (hovered && toggle.interactable) track = Shade(track, 0.12f);
      list.AddRectFilled(lo, hi, ToImColor(track), h * 0.5f);
      // The knob shares its centre with the track's rounded end, less a margin. At rectangle
      // height 50 the track is 40 x 76 and the knob's radius 20 - 3.2 = 16.8, centred 20 pixels
      // from the left when off and 56 when on.
      const float knob = h * 0.5f - std::max(2.f, h * 0.08f);
      const float cx = toggle.isOn ? hi.x - h * 0.5f : lo.x + h * 0.5f;
      list.AddCircleFilled(ImVec2(cx, r.centre().y), knob, ToImColor(Color(1.f, 1.f, 1.f, dim)));
      break;
    }
  }
}

void WidgetPainter::Dropdown(ImDrawList& list, const PaintRect& r, const platform::Dropdown& dropdown, bool hovered,
                             bool pressed, float scale) {
  // A temporary button carries the colour and state, so both controls share one look; an open list
  // counts as pressed and keeps the face dark. The type needs its namespace because Button alone
  // names the method here.
  platform::Button face;
  face.color = dropdown.color;
  face.interactable = dropdown.interactable;
  Button(list, r, face, hovered, pressed || dropdown.IsExpanded());
  const float px = dropdown.fontSize * scale;
  const float pad = r.height() * 0.35f;
  // Leaves room for the arrow on the right. At height 40 the pad is 14, so the caption ends 35
  // pixels before the edge, while the arrow covers 13.2 to 26 pixels from it. Text shrinks a
  // longer caption to this width.
  const PaintRect caption{ImVec2(r.min.x + pad, r.min.y), ImVec2(r.max.x - pad * 2.5f, r.max.y)};
  const std::string_view text = dropdown.captionText();
  Text(list, caption, text, Color(1.f, 1.f, 1.f, dropdown.interactable ? 1.f : 0.5f), px, TextAlignment::Left, false);
  const float t = r.height() * 0.16f;
  const ImVec2 c(r.max.x - pad * 1.4f, r.centre().y);
  if (dropdown.IsExpanded()) {
    list.AddTriangleFilled(ImVec2(c.x - t, c.y + t * 0.5f), ImVec2(c.x + t, c.y + t * 0.5f), ImVec2(c.x, c.y - t * 0.7f),
                           IM_COL32_WHITE);
  } else {
    list.AddTriangleFilled(ImVec2(c.x - t, c.y - t * 0.5f), ImVec2(c.x + t, c.y - t * 0.5f), ImVec2(c.x, c.y + t * 0.7f),
                           IM_COL32_WHITE);
  }
}

void WidgetPainter::Input(ImDrawList& list, const PaintRect& r, const InputField& field, bool focused, double time,
                          float scale) {
  const float rounding = 6.f * scale;
  list.AddRectFilled(r.min, r.max, ToImColor(Color(0.02f, 0.03f, 0.05f, 0.85f)), rounding);
  list.AddRect(r.min, r.max, ToImColor(focused ? Color(0.45f, 0.75f, 1.f, 1.f) : Color(1.f, 1.f, 1.f, 0.3f)), rounding,
               0, focused ? 2.f : 1.f);
  const float pixelSize = std::max(8.f, r.height() * 0.55f);
  const float pad = 10.f * scale;
  const PaintRect inner{ImVec2(r.min.x + pad, r.min.y), ImVec2(r.max.x - pad, r.max.y)};
  // Clips to the whole field, not to the padded inner part, so scrolled text may run through the
  // padding but never outside. The pop at the end serves both branches.
  list.PushClipRect(r.min, r.max, true);
  if (field.text.empty() && !focused) {
    Text(list, inner, field.placeholder, Color(1.f, 1.f, 1.f, 0.4f), pixelSize, TextAlignment::Left, false);
  } else {
    // Plain text: typed markup is shown as typed.
    ImFont* font = FontFor(pixelSize);
    const char* begin = field.text.data();
    const char* end = begin + field.text.size();
    const ImVec2 size = font->CalcTextSizeA(pixelSize, FLT_MAX, 0.f, begin, end);
    // Long texts keep their end (where typing happens) in view.
    const float x = std::min(inner.min.x, inner.max.x - size.x - pixelSize * 0.3f);
    const float y = r.centre().y - pixelSize * 0.5f;
    if (focused && field.allSelected()) {
      list.AddRectFilled(ImVec2(x - 2.f, y), ImVec2(x + size.x + 2.f, y + pixelSize), ToImColor(Color(0.2f, 0.45f, 0.85f, 0.85f)));
    }
    list.AddText(font, pixelSize, ImVec2(x, y), IM_COL32_WHITE, begin, end);
    // The caret shows for the first 0.55 of each second and gives way to the selection highlight.
    // Each blink changes the draw list, which makes HudLayer draw its texture again.
    if (focused && !field.allSelected() && std::fmod(time, 1.0) < 0.55) {
      const float cx = x + size.x + 2.f;
      list.AddLine(ImVec2(cx, y + 2.f), ImVec2(cx, y + pixelSize - 2.f), IM_COL32_WHITE, std::max(1.f, 2.f * scale));
    }
  }
  list.PopClipRect();
}

// Works in three steps: split the markup into coloured runs, fit the size to the rectangle, then
// walk the runs line by line. Runs and lines are independent: a line may span several runs and a
// run may hold several lines. Text is centred vertically whatever its horizontal alignment.
void WidgetPainter::Text(ImDrawList& list, const PaintRect& r, std::string_view markup, const Color& base,
                         float pixelSize, TextAlignment alignment, bool outline, const Color& background) {
  if (markup.empty() || pixelSize < 1.f) return;
  // Only the first count entries of runs_ belong to this text, so every loop below is bounded by
  // count, not by the vector's size.
  const size_t count = ParseColorMarkup(markup, base, runs_);
  ImFont* font = FontFor(pixelSize);
  // A line wider than its rectangle shrinks the whole text to fit (rectangles of no width,
  // such as name labels, never shrink). The widest line also sizes the background panel.
  float widest = 0.f;
  {
    float line = 0.f;
    for (size_t i = 0; i < count; ++i) {
      const std::string& t = runs_[i].text;
      size_t from = 0;
      for (;;) {
        const size_t nl = t.find('\n', from);
        const size_t to = nl == std::string::npos ? t.size() : nl;
        // The sum carries over from run to run, since a change of colour does not end a line; only
        // a line break resets it.
        line += font->CalcTextSizeA(pixelSize, FLT_MAX, 0.f, t.data() + from, t.data() + to).x;
        if (nl == std::string::npos) break;
        widest = std::max(widest, line);
        line = 0.f;
        from = nl + 1;
      }
    }
    widest = std::max(widest, line);
    if (r.width() > 0.f && widest > r.width()) {
      // Text 300 wide in a 200 wide rectangle goes from size 30 to 20. The font is chosen again
      // for the new size, and the width is taken as the rectangle's without measuring again.
      pixelSize *= r.width() / widest;
      font = FontFor(pixelSize);
      widest = r.width();
    }
  }

  // Pass 1: line count; pass 2 measures and draws one line at a time.
  int lines = 1;
  for (size_t i = 0; i < count; ++i) lines += static_cast<int>(std::count(runs_[i].text.begin(), runs_[i].text.end(), '\n'));
  const float lineHeight = pixelSize * 1.12f;
  // Centres the block of lines, then moves down by half the spacing between lines so the letters
  // sit mid-line. For two lines of size 20 the line height is 22.4, and y starts at centre - 22.4
  // + 1.2.
  float y = r.centre().y - lineHeight * static_cast<float>(lines) * 0.5f + (lineHeight - pixelSize) * 0.5f;
  const float edge = std::max(1.f, pixelSize / 18.f);
  if (background.a > 0.f && count > 0) {
    const float padX = pixelSize * 0.6f, padY = pixelSize * 0.3f;
    // Follows the same alignment rules as the lines below, but with the widest line, so the panel
    // covers them all.
    float left = r.min.x;
    if (alignment == TextAlignment::Center) left = r.centre().x - widest * 0.5f;
    if (alignment == TextAlignment::Right) left = r.max.x - widest;
    const float top = r.centre().y - lineHeight * static_cast<float>(lines) * 0.5f;
    list.AddRectFilled(ImVec2(left - padX, top - padY),
                       ImVec2(left + widest + padX, top + lineHeight * static_cast<float>(lines) + padY),
                       ToImColor(background), pixelSize * 0.4f);
  }
  const ImU32 shadow = IM_COL32(0, 0, 0, 190);

  size_t run = 0, offset = 0;  // where the current line starts
  while (run < count) {
    // Measure the line: runs from (run, offset) up to the next '\n'.
    float width = 0.f;
    // After the loop, (endRun, endOffset) marks the line's end: either the position of its line
    // break or the end of the last run.
    size_t endRun = run, endOffset = offset;
    for (;;) {
      const std::string& t = runs_[endRun].text;
      const size_t nl = t.find('\n', endOffset);
      const size_t stop = nl == std::string::npos ? t.size() : nl;
      width += font->CalcTextSizeA(pixelSize, FLT_MAX, 0.f, t.data() + endOffset, t.data() + stop).x;
      if (nl != std::string::npos) {
        endOffset = nl;
        break;
      }
      if (endRun + 1 >= count) {
        endOffset = t.size();
        break;
      }
      ++endRun;
      endOffset = 0;
    }
    float x = r.min.x;
    if (alignment == TextAlignment::Center) x = r.centre().x - width * 0.5f;
    if (alignment == TextAlignment::Right) x = r.max.x - width;
    x = std::floor(x);
    // Only the drawn position is snapped to whole pixels; y keeps its fraction, so rounding does
    // not build up. Steps of 22.4 from 0 land on 22, 44 and 67.
    const float ly = std::floor(y);
    // Draw the same pieces.
    for (size_t k = run; k <= endRun; ++k) {
      const std::string& t = runs_[k].text;
      const size_t from = k == run ? offset : 0;
      const size_t to = k == endRun ? endOffset : t.size();
      // Empty pieces occur when a run begins with the line break that ends this line.
      if (to <= from) continue;
      const char* b = t.data() + from;
      const char* e = t.data() + to;
      // Four diagonal copies under the letters form the outline, so outlined text costs five times
      // the glyph triangles.
      if (outline) {
        list.AddText(font, pixelSize, ImVec2(x + edge, ly + edge), shadow, b, e);
        list.AddText(font, pixelSize, ImVec2(x - edge, ly + edge), shadow, b, e);
        list.AddText(font, pixelSize, ImVec2(x + edge, ly - edge), shadow, b, e);
        list.AddText(font, pixelSize, ImVec2(x - edge, ly - edge), shadow, b, e);
      }
      list.AddText(font, pixelSize, ImVec2(x, ly), ToImColor(runs_[k].color), b, e);
      // Advances by the same measure that gave the line's width, so the pieces join up and the
      // line stays aligned.
      x += font->CalcTextSizeA(pixelSize, FLT_MAX, 0.f, b, e).x;
    }
    // Next line: skip the '\n' (or finish).
    const std::string& last = runs_[endRun].text;
    if (endOffset < last.size() && last[endOffset] == '\n') {
      run = endRun;
      offset = endOffset + 1;
      // With runs "ab\n" and "cd", the first line ends at run 0, offset 2; offset 3 is past that
      // run, so the next line starts at run 1, offset 0. With a single run "ab\ncd", it stays in
      // run 0 at offset 3.
      if (offset >= last.size() && endRun + 1 < count) {
        ++run;
        offset = 0;
      } else if (offset >= last.size()) {
        break;  // the text ends with a line break
      }
    } else {
      break;
    }
    y += lineHeight;
  }
}

}  // namespace platform
