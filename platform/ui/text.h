// Text: a label of the widget model. The string is kept exactly as set, colour markup
// ("<color=#RRGGBB>" ... "</color>") included; interpreting the markup is the drawing side's
// job. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/engine.h"

namespace platform {

// Where the lines sit across the widget's rectangle; vertically they are always centred. A
// line wider than the rectangle shrinks the text to fit.
enum class TextAlignment : int32_t { Center = 0, Left = 1, Right = 2 };

class Text : public Component {
 public:
  static constexpr std::string_view kTypeName = "Text";

  std::string text;
  Color color{1.f};  // base colour outside any markup run, each channel in [0, 1]
  float fontSize = 28.f;  // line height in layout units (reference pixels on an overlay canvas)
  TextAlignment alignment = TextAlignment::Center;
  bool outline = true;    // a dark edge so light text reads over the bright battlefield
  // A panel drawn behind the lines while there are any (alpha 0: none), so a message stays
  // readable over a busy scene and disappears with its text.
  Color backgroundColor{0.f};

  template <class B>
  static void Describe(B& t) {
    t.Field("text", &Text::text)
        .Field("color", &Text::color)
        .Field("fontSize", &Text::fontSize)
        .Field("alignment", &Text::alignment)
        .Field("outline", &Text::outline)
        .Field("backgroundColor", &Text::backgroundColor);
  }

  // Setting the text it already shows does nothing.
  void SetText(std::string value) {
    if (text != value) text = std::move(value);
  }
};

}  // namespace platform
