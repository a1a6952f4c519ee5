/*
 * Claims one instance per World in Awake; a component that loses the claim destroys its own
 * object, and OnDestroy releases the claim.
 */
#include "ui/dont_destroy_manager.h"

namespace tanks {

DontDestroyManager* DontDestroyManager::GetInstance(const platform::World& world) {
  return world.Instance<DontDestroyManager>();
}

void DontDestroyManager::Awake() {
  if (world().ClaimInstance(this, platform::InstancePolicy::FirstWins)) {
    object().MarkSurviveSceneLoads();
    return;
  }
  world().Destroy(&object());
}

void DontDestroyManager::OnDestroy() { world().ReleaseInstance(this); }

}  // namespace tanks
