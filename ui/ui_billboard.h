// UIBillboard: turns a world-space label (the name above a tank) to face the same way as the
// main camera, upright on screen, and optionally scales it with its distance from the camera
// so it keeps its size on screen. Main thread only.
#pragma once

#include <string_view>

#include "platform/engine.h"

namespace platform {
class NetworkSystem;
}

namespace tanks {

class UIBillboard : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "UIBillboard";

  bool scaleWithDistance = false;
  float scaleMultiplier = 1.f;  // hundredths of scale per unit of distance (1: 0.01 per unit)
  platform::Object* camTrans = nullptr;  // the main camera's object, taken at creation
  platform::Object* trans = nullptr;     // this label's object
  float size = 0.f;                      // the last measured camera distance, world units

  template <class B>
  static void Describe(B& t) {
    t.Field("scaleWithDistance", &UIBillboard::scaleWithDistance)
        .Field("scaleMultiplier", &UIBillboard::scaleMultiplier);
  }

  void Awake() override;
  // Labels created before the camera pick it up on their first frame with one.
  void Update() override;

 private:
  const platform::NetworkSystem* net_ = nullptr;  // this world's, kept: asked every frame
};

}  // namespace tanks
