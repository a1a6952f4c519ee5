// DontDestroyManager: keeps one root object, with everything below it, alive across scene
// loads, and removes the duplicate root that a reloaded menu scene brings.
//
// Class-wide instance, per World, first one wins: at creation the first becomes the instance
// and marks its object's tree to survive scene loads; any later one destroys its own object,
// with everything below it, at once (before the duplicates below it start).
// Main thread only.
#pragma once

#include <string_view>

#include "platform/engine.h"

namespace tanks {

class DontDestroyManager : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "DontDestroyManager";

  // The World's instance, or null.
  static DontDestroyManager* GetInstance(const platform::World& world);

  void Awake() override;
  void OnDestroy() override;
};

}  // namespace tanks
