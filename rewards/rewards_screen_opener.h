// RewardsScreenOpener: lets a menu button open the recharge or calendar screen. The screens
// live for the whole run (a copy brought by reloading the menu removes itself), so a button
// of the menu cannot name them by path; it names this component's object and the handler
// ("OpenRecharge", "OpenCalendar") finds the running screen of instance 0. Main thread only.
#pragma once

#include <string_view>

#include "platform/engine.h"

namespace tanks {

class RewardsScreenOpener : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "RewardsScreenOpener";

  template <class B>
  static void Describe(B& t) {
    t.Message("OpenRecharge", &RewardsScreenOpener::OpenRecharge)
        .Message("OpenCalendar", &RewardsScreenOpener::OpenCalendar);
  }

  void OpenRecharge();
  void OpenCalendar();
};

}  // namespace tanks
