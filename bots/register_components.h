// Registers the bot component types for content data.
#pragma once

namespace tanks {

void RegisterBotComponents();

}  // namespace tanks
