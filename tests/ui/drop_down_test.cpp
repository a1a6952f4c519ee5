// DropDownController on a real Dropdown: disabled options stay visible but unselectable in the
// opened list, EnableOption changes the set (also in the open list), and bad indexes or labels
// only log the range warning.
#include <gtest/gtest.h>

#include <vector>

#include "platform/engine.h"
#include "platform/log.h"
#include "platform/ui.h"
#include "ui/drop_down_controller.h"

namespace tanks {
namespace {

using namespace platform;

constexpr int64_t kMouse = -1;

// A drop-down of four game modes at the top of a 1280x720 layout, with option 2 disabled.
struct MenuFixture {
  MenuFixture() {
    Object* canvas = world.CreateObject("Menu");
    canvas->AddComponent<Canvas>();
    Object* o = world.CreateObject("Mode", canvas);
    o->SetPosition(Vec3(640.f, 600.f, 0.f));
    o->AddComponent<RectTransform>()->size = Vec2(300.f, 50.f);
    dropdown = o->AddComponent<Dropdown>();
    dropdown->options = {"Alpha", "Bravo", "Charlie", "Delta"};
    controller = o->AddComponent<DropDownController>();
    controller->indexesToDisable = {2};
    PointerRouter::Of(world).SetViewSize(Vec2(1280.f, 720.f));
    world.Step(1.0 / 60.0);
  }
  void Click(Vec2 at) {
    PointerRouter::Of(world).PointerDown(kMouse, at);
    PointerRouter::Of(world).PointerUp(kMouse, at);
  }
  void Open() {
    Click({640.f, 600.f});
    ASSERT_TRUE(dropdown->IsExpanded());
  }
  // The list rows after the template, in option order.
  std::vector<Toggle*> Rows() const {
    std::vector<Toggle*> rows;
    if (Object* list = dropdown->list()) list->GetComponentsInChildren(rows, true);
    if (!rows.empty()) rows.erase(rows.begin());
    return rows;
  }
  Vec2 RowCentre(size_t option) const { return Vec2(Rows()[option]->object().position()); }
  std::vector<bool> Selectable() const {
    std::vector<bool> out;
    for (Toggle* t : Rows()) out.push_back(t->interactable);
    return out;
  }

  World world;
  Dropdown* dropdown = nullptr;
  DropDownController* controller = nullptr;
};

TEST(DropDownController, DisabledOptionsShowButCannotBeChosen) {
  MenuFixture f;
  f.Open();
  ASSERT_EQ(f.Rows().size(), 4u);
  EXPECT_EQ(f.Selectable(), (std::vector<bool>{true, true, false, true}));

  // Clicking the disabled third row chooses nothing and leaves the list open.
  f.Click(f.RowCentre(2));
  EXPECT_EQ(f.dropdown->value, 0);
  EXPECT_TRUE(f.dropdown->IsExpanded());

  // Enabled while open: the row is selectable at once, and the next opening keeps it so.
  f.controller->EnableOption(3, true);
  EXPECT_EQ(f.Selectable(), (std::vector<bool>{true, true, true, true}));
  f.Click(f.RowCentre(2));
  EXPECT_EQ(f.dropdown->value, 2);
  EXPECT_FALSE(f.dropdown->IsExpanded());
  f.Open();
  EXPECT_EQ(f.Selectable(), (std::vector<bool>{true, true, true, true}));

  // Disabled by label while open: at once, and remembered from 0.
  f.controller->EnableOption(std::string("Bravo"), false);
  EXPECT_EQ(f.Selectable(), (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(f.controller->indexesToDisable, (std::vector<int32_t>{1}));
}

TEST(DropDownController, OutOfRangeOptionsOnlyWarn) {
  MenuFixture f;
  struct Case {
    const char* what;
    int32_t index;
    const char* label;  // used instead of the index when set
  };
  const Case cases[] = {
      {"below the first option", 0, nullptr},
      {"past the last option", 5, nullptr},
      {"negative", -1, nullptr},
      {"a label no option has", 0, "Echo"},
      {"labels compare exactly", 0, "alpha"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    if (c.label) {
      f.controller->EnableOption(std::string(c.label), false);
    } else {
      f.controller->EnableOption(c.index, false);
    }
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "Index out of range -> ignored!"));
    EXPECT_EQ(f.controller->indexesToDisable, (std::vector<int32_t>{2}));
  }
  // The last option is in range; disabling twice keeps one entry.
  LogCapture log;
  f.controller->EnableOption(4, false);
  f.controller->EnableOption(4, false);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(f.controller->indexesToDisable, (std::vector<int32_t>{2, 3}));
}

TEST(Dropdown, PressOutsideTheOpenListClosesItAndGoesNoFurther) {
  MenuFixture f;
  f.Open();
  EXPECT_TRUE(PointerRouter::Of(f.world).PointerDown(kMouse, Vec2(100.f, 100.f)));
  PointerRouter::Of(f.world).PointerUp(kMouse, Vec2(100.f, 100.f));
  EXPECT_FALSE(f.dropdown->IsExpanded());
  EXPECT_EQ(f.dropdown->value, 0);
  // With the list closed the same press falls through to the game.
  EXPECT_FALSE(PointerRouter::Of(f.world).PointerDown(kMouse, Vec2(100.f, 100.f)));
}

}  // namespace
}  // namespace tanks
