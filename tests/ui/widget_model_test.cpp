// The widget model without drawing: colour markup split into runs, switch groups, text input
// editing and grid placement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine.h"
#include "platform/ui.h"

namespace platform {
namespace {

TEST(ColorMarkup, SplitsIntoRunsAndShowsBrokenMarkupAsTyped) {
  // White stands for the caller's base colour: text outside tags must come back in it. Six hex
  // digits give an opaque colour, while eight add alpha, so 80 in the last pair is 128 / 255.
  const Color white(1.f), red(1.f, 0.f, 0.f, 1.f), blue(0.f, 0.f, 1.f, 1.f);
  struct Case {
    const char* markup;
    std::vector<TextRun> runs;
  };
  // A close tag returns to the enclosing colour, not to the base one, so "c" in the nested case is
  // red again. When an opening tag is rejected, its close tag stays in the text too. A pair with
  // nothing inside yields no run at all.
  const Case cases[] = {
      {"TEAM <color=#FF0000>RED</color> WINS!\nYou received 20 GOLD",
       {{"TEAM ", white}, {"RED", red}, {" WINS!\nYou received 20 GOLD", white}}},
      {"KILLED BY\n<color=#0000ff>Ann</color>", {{"KILLED BY\n", white}, {"Ann", blue}}},
      {"<color=#FF0000>a<color=#0000FF>b</color>c</color>", {{"a", red}, {"b", blue}, {"c", red}}},
      {"<color=#FF000080>half</color>", {{"half", Color(1.f, 0.f, 0.f, 128.f / 255.f)}}},
      // Not markup: a name with brackets, a bad colour, a close with nothing open.
      {"<Ann>", {{"<Ann>", white}}},
      {"<color=#FF00>x</color>", {{"<color=#FF00>x</color>", white}}},
      {"a</color>b", {{"a</color>b", white}}},
      {"<color=#00FF00></color>", {}},
  };
  // One vector serves every case, so the returned count, not the vector's size, tells how many
  // runs belong to the current markup.
  std::vector<TextRun> runs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    const size_t n = ParseColorMarkup(c.markup, white, runs);
    ASSERT_EQ(n, c.runs.size());
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(runs[i].text, c.runs[i].text);
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(runs[i].color[k], c.runs[i].color[k], 1e-5f);
    }
  }
}

TEST(ToggleGroup, KeepsOneSwitchOnUnlessSwitchingOffIsAllowed) {
  World world;
  auto* group = world.CreateObject("Modes")->AddComponent<ToggleGroup>();
  std::vector<Toggle*> toggles;
  std::vector<int> changes(3, 0);
  for (int i = 0; i < 3; ++i) {
    auto* t = world.CreateObject("Mode" + std::to_string(i))->AddComponent<Toggle>();
    t->group = group;
    // The index is captured by value because each handler outlives its loop pass; the counters are
    // captured by reference and sized beforehand.
    t->onValueChanged.Add([&changes, i](bool) { ++changes[static_cast<size_t>(i)]; });
    toggles.push_back(t);
  }
  toggles[0]->SetIsOn(true);
  toggles[1]->OnPointerClick(PointerData{});
  EXPECT_FALSE(toggles[0]->isOn);
  EXPECT_TRUE(toggles[1]->isOn);
  // Switch 0 reports twice, once when set on and once when the group turns it off for switch 1. A
  // switch turned off by its group therefore notifies its listeners like any other change.
  EXPECT_EQ(changes, (std::vector<int>{2, 1, 0}));
  // The last one on stays on, by click or by code.
  toggles[1]->OnPointerClick(PointerData{});
  toggles[1]->SetIsOn(false);
  EXPECT_TRUE(toggles[1]->isOn);
  // A hidden switch is not part of the group.
  toggles[2]->object().SetActive(false);
  toggles[2]->SetIsOn(true);
  EXPECT_TRUE(toggles[1]->isOn);
  // Turned on while hidden, it takes over when shown again.
  toggles[2]->object().SetActive(true);
  EXPECT_FALSE(toggles[1]->isOn);
  group->allowSwitchOff = true;
  // Switch 2 is the one on here, so with the permission given the whole group may end up off.
  toggles[2]->SetIsOn(false);
  EXPECT_FALSE(toggles[0]->isOn || toggles[1]->isOn || toggles[2]->isOn);
}

TEST(InputField, TypingKeepsWholeCharactersWithinTheLimit) {
  World world;
  auto* field = world.CreateObject("Name")->AddComponent<InputField>();
  // The limit counts characters, not bytes: "Zoë" is 3 characters in 4 bytes, which leaves room
  // for 2 of the 3 letters in "Ann".
  field->characterLimit = 5;
  std::vector<std::string> changes;
  field->onValueChanged.Add([&](std::string s) { changes.push_back(s); });
  field->Insert("Zo\xC3\xAB\t\x01");  // "Zoë" with a tab and a control character
  EXPECT_EQ(field->text, "Zo\xC3\xAB");
  field->Insert("Ann");  // two more fit
  // The literal is split because a hex escape takes in every hex digit after it, and the A of "An"
  // is one.
  EXPECT_EQ(field->text, "Zo\xC3\xAB" "An");
  field->Backspace();
  field->Backspace();
  field->Backspace();  // the ë goes whole
  EXPECT_EQ(field->text, "Zo");
  field->Insert("\xE2\x82");  // a cut-off sequence adds nothing
  EXPECT_EQ(field->text, "Zo");
  // Two inserts and three backspaces make five; the cut-off sequence changed nothing and so
  // reported nothing.
  EXPECT_EQ(changes.size(), 5u);

  // Focus by click, end by Submit or by the focus moving away.
  std::vector<std::string> ended;
  field->onEndEdit.Add([&](std::string s) { ended.push_back(s); });
  field->OnPointerClick(PointerData{});
  EXPECT_TRUE(field->isFocused());
  field->Submit();
  EXPECT_FALSE(field->isFocused());
  field->OnPointerClick(PointerData{});
  PointerRouter::Of(world).Focus(nullptr);
  // One report per edit: the first from Submit, the second from the router dropping the focus.
  EXPECT_EQ(ended, (std::vector<std::string>{"Zo", "Zo"}));
}

TEST(InputField, TheClickThatStartsAnEditSelectsAllSoTypingReplacesIt) {
  World world;
  auto* field = world.CreateObject("Name")->AddComponent<InputField>();
  field->SetText("User0042");
  field->OnPointerClick(PointerData{});
  EXPECT_TRUE(field->allSelected());
  field->Insert("Ann");
  EXPECT_EQ(field->text, "Ann") << "typed over the selected name";
  field->Insert("a");
  EXPECT_EQ(field->text, "Anna") << "then typing goes on at the end";
  field->OnPointerClick(PointerData{});
  EXPECT_FALSE(field->allSelected()) << "a click inside a field being edited selects nothing";
  field->SelectAll();  // Ctrl+A
  field->Backspace();
  EXPECT_EQ(field->text, "") << "Backspace clears a selected text";
  field->SelectAll();
  EXPECT_FALSE(field->allSelected()) << "nothing to select";
  field->SetText("Bob");
  field->SelectAll();
  field->Submit();
  // Had the selection outlived Submit, this would replace "Bob" and leave only "!".
  field->Insert("!");
  EXPECT_EQ(field->text, "Bob!") << "the edit's end drops the selection";
}

TEST(GridLayout, PlacesActiveChildrenRowByRowFromTheTopLeft) {
  World world;
  Object* grid = world.CreateObject("Grid");
  grid->AddComponent<RectTransform>()->size = Vec2(330.f, 200.f);
  std::vector<Object*> cells;
  for (int i = 0; i < 4; ++i) {
    cells.push_back(world.CreateObject("Cell", grid));
    cells.back()->AddComponent<RectTransform>();
  }
  // An inactive child takes no cell, so the children at 0, 2 and 3 fill the first row without a
  // gap.
  cells[1]->SetActive(false);
  auto* layout = grid->AddComponent<GridLayout>();
  layout->cellSize = Vec2(100.f, 50.f);
  layout->spacing = Vec2(10.f, 5.f);
  layout->Arrange();
  EXPECT_EQ(layout->ColumnCount(), 3);  // 3 x 100 + 2 x 10 fit in 330
  // Positions are cell centres measured from the grid's centre: x = -330/2 + 100/2 = -115 and y =
  // 200/2 - 50/2 = 75. Each further column adds 100 + 10.
  EXPECT_EQ(cells[0]->localPosition(), Vec3(-115.f, 75.f, 0.f));
  EXPECT_EQ(cells[2]->localPosition(), Vec3(-5.f, 75.f, 0.f));
  EXPECT_EQ(cells[3]->localPosition(), Vec3(105.f, 75.f, 0.f));
  EXPECT_EQ(cells[3]->GetComponent<RectTransform>()->size, Vec2(100.f, 50.f));
  layout->columns = 2;
  world.Step(1.0 / 60.0);  // arranged after the frame
  // With two columns the third active child wraps to the second row, one cell height plus spacing
  // lower: 75 - 55 = 20.
  EXPECT_EQ(cells[3]->localPosition(), Vec3(-115.f, 20.f, 0.f));
}

}  // namespace
}  // namespace platform
