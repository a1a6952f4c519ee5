// Text: a label of the widget model. The string is kept exactly as set, colour markup
// ("<color=#RRGGBB>" ... "</color>") included; interpreting the markup is the drawing side's
// job. Main thread only.
#pragma once

#include <string>
#include <string_view>

#include "platform/engine.h"

namespace platform {

class Text : public Component {
 public:
  static constexpr std::string_view kTypeName = "Text";

  std::string text;
  Color color{1.f};  // base colour outside any markup run, each channel in [0, 1]

  template <class B>
  static void Describe(B& t) {
    t.Field("text", &Text::text).Field("color", &Text::color);
  }

  // Setting the text it already shows does nothing.
  void SetText(std::string value) {
    if (text != value) text = std::move(value);
  }
};

}  // namespace platform
