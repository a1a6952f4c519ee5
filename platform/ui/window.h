// Window: a panel of the widget model (a menu, a dialog). Its visibility is its object's
// activation, so everything below it shows and hides with it and its widgets get no input
// while it is hidden. Main thread only.
#pragma once

#include <string>
#include <string_view>

#include "platform/engine.h"

namespace platform {

class Window : public Component {
 public:
  static constexpr std::string_view kTypeName = "Window";

  std::string title;                       // drawn across the top; empty: no title bar
  Color color{0.06f, 0.08f, 0.12f, 0.94f};  // panel colour

  template <class B>
  static void Describe(B& t) {
    t.Field("title", &Window::title).Field("color", &Window::color);
  }

  // The panel's own switch (its parents may still hide it).
  bool visible() const { return object().activeSelf(); }
  void Show() { object().SetActive(true); }
  void Hide() { object().SetActive(false); }
};

}  // namespace platform
