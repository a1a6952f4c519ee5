// TankInterest: what the host tells its pose relay about each player, so that a client gets
// at every tick the tanks that matter to it and the others less often (see
// platform/networking/pose_interest.h for how the relay uses it).
//
// A player looks from its tank, or from the tank its camera follows while it is dead (its
// killer). The follow camera looks over the tank along the battlefield's fixed heading, so
// the ground it shows up close lies mostly ahead of the tank along that heading. While the
// player is dead, and for the first seconds of a life (spawn protection), its view is its
// team's spawn area and the ground around it instead: the device picks its own spawn point
// there, clear of the tanks it sees, and the host takes it only where that holds. Whatever
// their distance, a tank that carries a flag and a tank whose turret aims at the player's
// tank within shot range go at every tick: the player must see the flag move and where the
// shots it is about to take come from. (Projectiles, scores and flags' own state travel
// as spawns, lists and state changes, which every client gets whole.)
//
// Made by the connection manager on every device; only a host asks it. It installs itself
// into the World's pose relay and uninstalls when destroyed. Main thread only.
#pragma once

#include <vector>

#include "platform/networking.h"

namespace tanks {

class Player;

class TankInterest : public platform::PoseInterest {
 public:
  // Ground around the followed tank that its camera shows up close (world units): a circle
  // `kViewAhead` ahead of it along the camera's heading, of radius `kViewRadius`.
  static constexpr float kViewAhead = 6.f;
  static constexpr float kViewRadius = 14.f;
  // Around the middle of the team's spawn area while the player waits to spawn or has just.
  static constexpr float kSpawnViewRadius = 16.f;
  // A turret aims at a tank when it points within this many degrees of it (or of its
  // sides, at short range) and the tank is within shot range (world units).
  static constexpr float kAimDegrees = 12.f;
  static constexpr float kShotRange = 30.f;

  explicit TankInterest(platform::World& world);
  ~TankInterest() override;
  TankInterest(const TankInterest&) = delete;
  TankInterest& operator=(const TankInterest&) = delete;

  void BeginTick() override;
  bool Focus(platform::ConnectionId viewer, platform::PoseFocus& out) override;
  // Asked after Focus(viewer) for each tank the viewer may be sent.
  float Importance(platform::ConnectionId viewer, const platform::NetworkIdentity& object) override;

 private:
  // What the relay asks about a tank, worked out once per tick.
  struct TankFacts {
    platform::NetObjectId id;
    const Player* player;  // null: not a tank
    bool carriesFlag;
    platform::Vec3 aim;  // the turret's direction on the ground
  };
  const TankFacts& Facts(const platform::NetworkIdentity& object);

  platform::World& world_;
  platform::Vec3 viewHeading_{0.f, 0.f, 1.f};  // the follow camera's, on the ground
  platform::ObjectId camera_;                  // the object whose heading that is
  double nextCameraSearch_ = 0.0;              // unscaled time; while there is none
  Player* viewerTank_ = nullptr;               // the tank of the viewer last given a focus, alive
  std::vector<TankFacts> facts_;  // by rising id
};

}  // namespace tanks
