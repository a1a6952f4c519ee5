/*
 * Gathers the registration functions of the platform and the game modules into a single call. It
 * keeps no state and reports no result; the platform's component types are registered first, the
 * game's own after them.
 */
#include "app/register_types.h"

#include "account/register_components.h"
#include "bots/register_components.h"
#include "match/register_components.h"
#include "pickups/register_components.h"
#include "pickups/register_objectives.h"
#include "platform/audio.h"
#include "platform/navigation.h"
#include "platform/networking.h"
#include "platform/particles.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "platform/ui.h"
#include "rewards/register_components.h"
#include "storage/register_components.h"
#include "ui/register_components.h"
#include "ui/register_hud_components.h"
#include "ui/register_menu_components.h"

namespace tanks {

void RegisterAllComponentTypes() {
  platform::RegisterPhysicsComponents();
  platform::RegisterNavigationComponents();
  platform::RegisterNetworkComponents();
  platform::RegisterNetworkPose();
  platform::RegisterNetworkManager();
  platform::RegisterNetworkDiscovery();
  platform::RegisterNetworkMigrationManager();
  platform::RegisterAudioComponents();
  platform::RegisterParticleComponents();
  platform::RegisterRenderComponents();
  platform::RegisterUiModelComponents();
  // The game's own modules start here. A module with a new registration function needs a line in
  // this list, as this call registers only what is named in it.
  RegisterPickupComponents();
  RegisterStorageComponents();
  RegisterUiComponents();
  RegisterHudComponents();
  RegisterMenuComponents();
  RegisterAccountComponents();
  RegisterGameComponents();
  RegisterBotComponents();
  RegisterObjectiveComponents();
  RegisterRewardsComponents();
}

}  // namespace tanks
