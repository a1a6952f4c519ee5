/*
 * Creates the World's Application on first request and claims it as the instance, so later calls
 * return the same object.
 */
#include "platform/ui/application.h"

#include <memory>

namespace platform {

Application& Application::Of(World& world) {
  if (Application* app = world.Instance<Application>()) return *app;
  auto* app = static_cast<Application*>(world.OwnSystem(std::make_unique<Application>()));
  world.ClaimInstance(app, InstancePolicy::FirstWins);
  return *app;
}

}  // namespace platform
