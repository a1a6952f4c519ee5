// Registers the account screen's component types with the engine.
#pragma once

namespace tanks {

void RegisterAccountComponents();

}  // namespace tanks
