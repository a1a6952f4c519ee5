// PlayerBot: a tank driven by the program instead of a person, on the host of an offline
// match. It keeps all of the tank's state, damage, scoring and replication and adds the
// driving: once a second it scans for enemy tanks around it, it roams between random points
// of the navigation mesh or chases the first enemy found, turns its turret toward an enemy
// and fires through the tank's own Shoot (so never faster than the fire delay). It replaces
// the tank's death and respawn handling by its own routine, and stops for good at game over.
// In capture the flag it plays the mode: where it drives comes from ctf_goals.h (take the
// enemy flag, carry it home, send its own flag home, chase the carrier, escort, defend),
// while it fires at enemies in sight as always. A host that takes a match over drives the
// bots it kept from the lost host.
// Enemies are kept by object id: a tank can leave the match between two scans.
// Main thread only.
#pragma once

#include <limits>
#include <vector>

#include "bots/bot_skill.h"
#include "bots/ctf_field.h"
#include "combat/player.h"
#include "platform/navigation.h"

namespace platform {
class Collider;
}

namespace tanks {

class GameManager;

class PlayerBot : public Player {
 public:
  static constexpr std::string_view kTypeName = "PlayerBot";

  // --- template
  float range = 6.f;  // world units: scan radius, roaming radius, half the chasing radius

  // --- state
  std::vector<platform::ObjectId> inRange;  // enemies of the last scan, in scan order
  platform::NavMeshAgent* agent = nullptr;
  platform::Vec3 targetPoint{0.f};  // the current destination
  bool isDead = false;
  // How well it aims and fires; the stored level, read when the bot starts.
  BotSkill skill = BotSkill::Of(kDefaultBotSkill);

  template <class B>
  static void Describe(B& t) {
    Player::Describe(t);
    t.Field("range", &PlayerBot::range);
  }

  // Set-up when the bot first becomes active: agent speed, spawn point, colours, name, bars,
  // and the scan loop.
  void Start() override;
  // A host that took the match over: a bot it held as a copy is driven from here on.
  void OnStartServer() override;
  // Steering and firing.
  void FixedUpdate() override;
  // The bot died (the host already restored its health): death effects and its components
  // off; the respawn routine brings it back at a spawn point of its team after the match's
  // respawn time.
  void RpcRespawn(int16_t senderId) override;

  // Gives the agent a destination on the mesh near a random point within `radius` of
  // `center` and stores it in `result`; the world origin when 10 tries found no mesh.
  void RandomPoint(const platform::Vec3& center, float radius, platform::Vec3& result);
  // Body, collider and child objects on (alive) or off (dead: invisible, cannot be hit,
  // not found by scans).
  void ToggleComponents(bool state);
  // True once game over stopped this bot for good.
  bool stoppedForGood() const { return stoppedForGood_; }
  // Capture the flag: this bot's role and its current goal (meaningless in deathmatch).
  CtfRole ctfRole() const { return ctfRole_; }
  CtfGoal ctfGoal() const { return ctfChoice_.goal; }
  bool playsCtf() const { return ctfField_.active(); }

 private:
  // The host's driving: agent, scan loop and, in capture the flag, the bot's role.
  void StartDriving();
  // Capture the flag: heads for the goal of the moment; `reached` when the destination
  // came within the stopping distance (or the bot is held up).
  void DriveCtf(bool reached);
  // Deathmatch: roaming around a spawn point, chasing the first enemy found.
  void DriveTdm(bool reached, platform::Object* firstEnemy, const GameManager& gm);
  platform::Routine DetectPlayers();
  platform::Routine RespawnRoutine();
  void Scan();
  void SetName();
  // Turns the turret toward the first enemy in sight and fires; false when none is.
  bool EngageFirstVisible();
  // True once the bot, `distance` from its destination, has made no headway towards it for
  // a while; the clock starts again.
  bool HeldUp(float distance);

  std::vector<platform::Collider*> scanScratch_;
  platform::ObjectId aimedAt_;   // the enemy the turret follows, while it stays in sight
  double seenSince_ = 0.0;       // game time that enemy came into sight
  double nextAimedShot_ = 0.0;   // game time the skill's pause after the last shot ends
  float aimError_ = 0.f;         // degrees the next shot misses by
  bool stoppedForGood_ = false;
  bool copy_ = false;  // started as another device's copy: nothing to drive yet
  CtfField ctfField_;
  CtfRole ctfRole_ = CtfRole::Attacker;
  CtfGoalChoice ctfChoice_;
  double ctfRetargetAt_ = 0.0;  // game time: a moving goal's destination is renewed then
  float closest_ = std::numeric_limits<float>::infinity();  // nearest to the destination yet
  double closestSince_ = 0.0;                                // game time it got there
};

}  // namespace tanks
