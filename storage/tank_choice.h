// TankChoice: one entry of the tank selection list. Entries below one toggle group are
// mutually exclusive; choosing one stores its tank index, scrambled, under QX_activeTank,
// which the connection manager turns into the tank this device joins with.
//
// An entry is either chosen (its switch on, its select button hidden, its `selected` marker
// shown) or free (select button shown, marker hidden). When it first becomes active it reads
// the stored choice and takes it if the choice is its own `value`; a stored value that cannot
// be read leaves every entry free and stays as it is until the player chooses.
// Main thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/engine.h"
#include "platform/ui.h"

namespace tanks {

class TankChoice : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "TankChoice";

  int32_t value = 0;                          // index of the tank model
  platform::Button* selectButton = nullptr;   // its object carries the entry's Toggle
  platform::Object* selected = nullptr;       // optional marker of the chosen entry

  template <class B>
  static void Describe(B& t) {
    t.Field("value", &TankChoice::value).Field("selectButton", &TankChoice::selectButton)
        .Field("selected", &TankChoice::selected);
    t.Message("Select", &TankChoice::Select);
  }

  // true: makes this the chosen entry (releasing every other entry of the group, inactive ones
  // too) and stores the choice without flushing; false: shows the entry as free.
  void IsSelected(bool thisSelect);
  // The select button's binding: IsSelected(true).
  void Select() { IsSelected(true); }

  void Awake() override;
  void Start() override;
};

}  // namespace tanks
