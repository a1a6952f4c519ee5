// Power-ups: collectibles that act once on the tank that touches them and are then used up.
// Each refuses a tank it would not change (full health, the same shield, the same ammunition
// with the same rounds), so it stays in place for another tank. The amounts are template data;
// the defaults below apply when a template sets nothing. Writing the tank's replicated fields
// on the host is enough: the tank's replication carries them to every device.
// Main thread only.
#pragma once

#include "pickups/collectible.h"

namespace tanks {

// Restores `amount` health points, up to the tank's maxHealth.
class PowerupHealth : public Collectible {
 public:
  static constexpr std::string_view kTypeName = "PowerupHealth";
  int32_t amount = 5;

  template <class B>
  static void Describe(B& t) {
    Collectible::Describe(t);
    t.Field("amount", &PowerupHealth::amount);
  }
  bool Apply(Player* p) override;
};

// Sets the shield to `amount` hits (set, not added).
class PowerupShield : public Collectible {
 public:
  static constexpr std::string_view kTypeName = "PowerupShield";
  int32_t amount = 3;

  template <class B>
  static void Describe(B& t) {
    Collectible::Describe(t);
    t.Field("amount", &PowerupShield::amount);
  }
  bool Apply(Player* p) override;
};

// Loads the special ammunition `bulletIndex` (an index into the tank's projectile templates)
// with `amount` rounds (set, not added).
class PowerupBullet : public Collectible {
 public:
  static constexpr std::string_view kTypeName = "PowerupBullet";
  int32_t amount = 5;
  int32_t bulletIndex = 1;

  template <class B>
  static void Describe(B& t) {
    Collectible::Describe(t);
    t.Field("amount", &PowerupBullet::amount).Field("bulletIndex", &PowerupBullet::bulletIndex);
  }
  bool Apply(Player* p) override;
};

}  // namespace tanks
