// Registration of the HUD's component types for content data.
#pragma once

namespace tanks {

// Registers UIJoystick, FollowTarget, UIBillboard, UIGame, UIRestartButton and
// DropDownController, and the platform types they refer to (the widget model, SoundSource,
// AudioListener). Call once at start-up, before content is loaded.
void RegisterHudComponents();

}  // namespace tanks
