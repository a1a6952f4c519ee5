/*
 * Builds the option list as child objects at each opening and closes it by destroying them. A
 * click toggles the list; a change on an option's row leads to Select, which closes the list and
 * then stores the choice. The open list is remembered by id, so one destroyed elsewhere simply
 * reads as closed.
 */
#include "platform/ui/dropdown.h"

#include <algorithm>

#include "platform/ui/canvas.h"
#include "platform/ui/image.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/text.h"
#include "platform/ui/toggle.h"

namespace platform {

namespace {

Toggle* AddRow(World& world, Object& list, std::string name, const std::string& label, Vec3 at, Vec2 size,
               float fontSize, bool on) {
  Object* row = world.CreateObject(std::move(name), &list);
  row->SetPosition(at);
  row->AddComponent<RectTransform>()->size = size;
  auto* toggle = row->AddComponent<Toggle>();
  toggle->style = ToggleStyle::Row;
  toggle->isOn = on;
  Object* caption = world.CreateObject("Item Label", row);
  // The shift and the 88% width together indent the text: on a row 200 wide the label is 176 wide
  // and 8 to the right, leaving 20 free on the left and 4 on the right.
  caption->SetPosition(at + Vec3(size.x * 0.04f, 0.f, 0.f));
  caption->AddComponent<RectTransform>()->size = Vec2(size.x * 0.88f, size.y);
  auto* text = caption->AddComponent<Text>();
  text->text = label;
  text->fontSize = fontSize;
  text->alignment = TextAlignment::Left;
  text->outline = false;
  return toggle;
}

}  // namespace

std::string_view Dropdown::captionText() const {
  if (value < 0 || static_cast<size_t>(value) >= options.size()) return {};
  return options[static_cast<size_t>(value)];
}

void Dropdown::SetValue(int32_t index) {
  if (options.empty()) return;
  // With three options, 7 becomes 2 and -1 becomes 0. The empty case has returned already, since
  // the upper bound would be -1, below the lower one.
  index = std::clamp(index, 0, static_cast<int32_t>(options.size()) - 1);
  if (index == value) return;
  value = index;
  onValueChanged.Raise(value);
}

Object* Dropdown::list() const {
  Object* o = list_ ? world().Find(list_) : nullptr;
  return o && !o->destroyed() ? o : nullptr;
}

void Dropdown::Show() {
  if (IsExpanded() || !IsActiveAndEnabled()) return;
  const RectTransform* rect = object().GetComponent<RectTransform>();
  const Vec2 size = rect ? rect->size : Vec2(200.f, 40.f);
  const float rowHeight = size.y;
  const float height = rowHeight * static_cast<float>(options.size()) + rowHeight * 0.2f;
  const Vec3 centre = object().position();
  // Below the drop-down, or above it when the list would leave the bottom of the layout.
  float listY = centre.y - size.y * 0.5f - height * 0.5f;
  // With the drop-down at y 100, 40 high and four options, the list is 168 high. Below, its centre
  // would be -4 and its bottom -88, so it goes above, centred at 204.
  if (listY - height * 0.5f < 0.f) listY = centre.y + size.y * 0.5f + height * 0.5f;

  World& w = world();
  Object* list = w.CreateObject(std::string(kListName), &object());
  list->SetPosition(Vec3(centre.x, listY, centre.z));
  list->AddComponent<Canvas>()->sortingOrder = kListSortingOrder;
  list->AddComponent<RectTransform>()->size = Vec2(size.x, height);
  auto* backdrop = list->AddComponent<Image>();
  backdrop->color = Color(0.05f, 0.07f, 0.1f, 0.97f);
  backdrop->shape = ImageShape::RoundedRectangle;
  list_ = list->id();

  const Vec2 rowSize(size.x * 0.96f, rowHeight * 0.92f);
  // The extra fifth of a row is padding, half above and half below: for 40-unit rows the first
  // centre lies 24 under the list's top, 4 of padding plus half a row.
  float y = listY + height * 0.5f - rowHeight * 0.6f;
  Toggle* templ = AddRow(w, *list, "Item", "", Vec3(centre.x, y, centre.z), rowSize, fontSize, false);
  templ->object().SetActive(false);
  for (size_t i = 0; i < options.size(); ++i) {
    const auto index = static_cast<int32_t>(i);
    Toggle* row = AddRow(w, *list, "Item " + std::to_string(i) + ": " + options[i], options[i],
                         Vec3(centre.x, y, centre.z), rowSize, fontSize, index == value);
    // The list is a child of this drop-down: it never outlives it.
    row->onValueChanged.Add([this, index](bool) { Select(index); });
    y -= rowHeight;
  }
}

void Dropdown::Hide() {
  if (Object* open = list()) world().Destroy(open);
  list_ = ObjectId{};
}

void Dropdown::Select(int32_t index) {
  // Closing comes first, so listeners of onValueChanged find the list already closed.
  Hide();
  SetValue(index);
}

void Dropdown::OnPointerClick(const PointerData& data) {
  if (!interactable || !IsActiveAndEnabled()) return;
  if (IsExpanded()) {
    Hide();
  } else {
    Show();
  }
  onClick.Raise(data);
}

void Dropdown::OnDisable() {
  // Being destroyed takes the list with it; only a drop-down switched off closes its list.
  if (!object().destroyed()) Hide();
}

}  // namespace platform
