// GridLayout: places the active children of its object in a grid of equal cells, row by row
// from the top-left corner of its RectTransform (a level list, a tank selection). A child with
// a RectTransform gets the cell's size. It arranges when it is enabled and after every frame,
// so children added or switched on show up in place by the next drawing. Main thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/engine.h"

namespace platform {

class GridLayout : public Component {
 public:
  static constexpr std::string_view kTypeName = "GridLayout";

  Vec2 cellSize{100.f, 100.f};  // local units
  Vec2 spacing{0.f};            // between cells, local units
  int32_t columns = 0;          // cells per row; 0: as many as fit the rectangle's width (at least 1)

  template <class B>
  static void Describe(B& t) {
    t.Field("cellSize", &GridLayout::cellSize).Field("spacing", &GridLayout::spacing).Field("columns", &GridLayout::columns);
  }

  // Places the children now.
  void Arrange();
  int32_t ColumnCount() const;

  void OnEnable() override { Arrange(); }
  void LateUpdate() override { Arrange(); }
};

}  // namespace platform
