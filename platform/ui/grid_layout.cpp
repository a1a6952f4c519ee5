/*
 * Fills cells in child order and counts only switched-on children, so a hidden child leaves no
 * gap.
 */
#include "platform/ui/grid_layout.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/rect_transform.h"

namespace platform {

int32_t GridLayout::ColumnCount() const {
  if (columns > 0) return columns;
  const RectTransform* rect = object().GetComponent<RectTransform>();
  const float step = cellSize.x + spacing.x;
  // Without a rectangle to fit, or with a step that cannot be divided by, the grid falls back to
  // one column.
  if (!rect || step <= 0.f) return 1;
  // The last cell needs no spacing after it.
  return std::max(1, static_cast<int32_t>(std::floor((rect->size.x + spacing.x) / step)));
}

void GridLayout::Arrange() {
  const RectTransform* rect = object().GetComponent<RectTransform>();
  const Vec2 area = rect ? rect->size : cellSize;
  // Centre of the top-left cell, measured from the middle of the area: a 430 by 200 area with
  // 100-unit cells gives (-165, 50).
  const Vec2 first(-area.x * 0.5f + cellSize.x * 0.5f, area.y * 0.5f - cellSize.y * 0.5f);
  const int32_t perRow = ColumnCount();
  int32_t i = 0;
  for (Object* child : object().children()) {
    if (!child->activeSelf()) continue;
    const int32_t col = i % perRow, row = i / perRow;
    const Vec3 at(first.x + static_cast<float>(col) * (cellSize.x + spacing.x),
                  first.y - static_cast<float>(row) * (cellSize.y + spacing.y), child->localPosition().z);
    // This runs every frame, so a child already in place is not moved again.
    if (child->localPosition() != at) child->SetLocalPosition(at);
    if (RectTransform* cell = child->GetComponent<RectTransform>()) cell->size = cellSize;
    ++i;
  }
}

}  // namespace platform
