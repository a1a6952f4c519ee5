/*
 * Each Apply returns false without touching the tank, or writes the new value and returns true.
 */
#include "pickups/powerups.h"

#include <algorithm>

#include "combat/player.h"

namespace tanks {

bool PowerupHealth::Apply(Player* p) {
  if (!InPlay(p) || p->health >= p->maxHealth) return false;
  // Health 8 of 10 with amount 5 gives min(13, 10) = 10.
  p->SetHealth(std::min(p->health + amount, p->maxHealth));
  return true;
}

bool PowerupShield::Apply(Player* p) {
  if (!InPlay(p) || p->shield == amount) return false;
  p->SetShield(amount);
  return true;
}

bool PowerupBullet::Apply(Player* p) {
  if (!InPlay(p) || (p->currentBullet == bulletIndex && p->ammo == amount)) return false;
  p->SetCurrentBullet(bulletIndex);
  p->SetAmmo(amount);
  return true;
}

}  // namespace tanks
