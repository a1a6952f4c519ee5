// Registers every component type that content data may name. Call once at start-up, before
// content is loaded into a World.
#pragma once

namespace tanks {

void RegisterAllComponentTypes();

}  // namespace tanks
