/*
 * Makes the bot tank and its spawner known to the platform's component registry.
 */
#include "bots/register_components.h"

#include "bots/bot_spawner.h"
#include "bots/player_bot.h"

namespace tanks {

void RegisterBotComponents() {
  platform::RegisterComponent<PlayerBot>();
  platform::RegisterComponent<BotSpawner>();
}

}  // namespace tanks
