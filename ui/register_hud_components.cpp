/*
 * Registers the component types that HUD content can name, starting with the widget model and
 * audio types they refer to and going on to the HUD's own, one call for each type.
 */
#include "ui/register_hud_components.h"

#include "platform/audio.h"
#include "platform/ui.h"
#include "ui/ads_manager.h"
#include "ui/drop_down_controller.h"
#include "ui/house_ad.h"
#include "ui/follow_target.h"
#include "ui/ui_billboard.h"
#include "ui/ui_game.h"
#include "ui/ui_joystick.h"
#include "ui/ui_restart_button.h"

namespace tanks {

void RegisterHudComponents() {
  platform::RegisterUiModelComponents();
  platform::RegisterAudioComponents();
  platform::RegisterAudioListener();
  platform::RegisterComponent<UIJoystick>();
  platform::RegisterComponent<FollowTarget>();
  platform::RegisterComponent<UIBillboard>();
  platform::RegisterComponent<UIGame>();
  platform::RegisterComponent<UIRestartButton>();
  platform::RegisterComponent<DropDownController>();
  // The advertisement types are registered here too, although HouseAdCard describes only its Skip
  // message and no content fields.
  platform::RegisterComponent<AdsManager>();
  platform::RegisterComponent<HouseAdCard>();
}

}  // namespace tanks
