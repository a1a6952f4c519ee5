// CollectibleTeam: the flag of one team in capture the flag. A tank of another team that
// touches it takes it and carries it; a tank of its own team that touches it away from home
// sends it home; a carrier that dies or leaves drops it where it was (the match records that
// drop). The rules run on the host and every device follows through the match's buffered
// collectible states. The flag always shows its own team's colour, also while an enemy
// carries it, on every device.
// Main thread only.
#pragma once

#include "pickups/collectible.h"
#include "platform/render.h"

namespace tanks {

class CollectibleTeam : public Collectible {
 public:
  static constexpr std::string_view kTypeName = "CollectibleTeam";

  int32_t teamIndex = -1;                             // owning team (template data)
  platform::Color baseMaterial{1.f};                  // colour for a negative team index
  platform::MeshRenderer* targetRenderer = nullptr;   // the part that is recoloured; none: never

  template <class B>
  static void Describe(B& t) {
    Collectible::Describe(t);
    t.Field("teamIndex", &CollectibleTeam::teamIndex)
        .Field("baseMaterial", &CollectibleTeam::baseMaterial)
        .Field("targetRenderer", &CollectibleTeam::targetRenderer);
  }

  // Gives targetRenderer the colour of team `team`, or baseMaterial when `team` is negative
  // (or names no team of the match).
  void Colorize(int team);
  // True when the flag lies at its spawner's position.
  bool AtHome() const;
  int32_t FlagTeam() const override { return teamIndex; }

  bool Apply(Player* p) override;
  // Carried, dropped or home, a flag shows whose it is: its own team's colour.
  void OnPickup() override { Colorize(teamIndex); }
  void OnDrop() override { Colorize(teamIndex); }
  void OnReturn() override { Colorize(teamIndex); }
  void OnTriggerEnter(platform::Object& other) override;
};

}  // namespace tanks
