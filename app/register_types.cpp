#include "app/register_types.h"

#include "platform/networking/network_manager.h"
#include "platform/networking/network_pose.h"
#include "platform/physics/colliders.h"

namespace tanks {

void RegisterAllComponentTypes() {
  platform::RegisterPhysicsComponents();
  platform::RegisterNetworkComponents();
  platform::RegisterNetworkPose();
  platform::RegisterNetworkManager();
}

}  // namespace tanks
