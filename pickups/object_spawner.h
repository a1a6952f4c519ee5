// ObjectSpawner: a fixed point of the battlefield that keeps one collectible in play, a
// power-up or a team flag. A networked scene object with no replicated state of its own.
//
// On the host it takes the collectible from the pools at its own position and rotation,
// spawns it on the network, and after the collectible was used creates the next one
// `respawnTime` seconds later (when `respawn` is set). For a carried collectible (a flag) it
// carries out, on every device, the three moves the match orders from its buffered states:
// attach to a carrier, drop on the ground, put back home. A dropped flag goes home by itself
// `respawnTime` seconds after the drop unless a pickup or a return comes first.
//
// The current instance is held by ObjectId (`obj()`), since a pooled instance may be taken
// back at any time. Waits are routines owned by the spawner; stopping them cancels a pending
// creation or return home. Main thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "match/game_types.h"
#include "platform/networking.h"

namespace tanks {

class GameManager;

class ObjectSpawner : public platform::NetworkBehaviour {
 public:
  static constexpr std::string_view kTypeName = "ObjectSpawner";

  // --- scene data
  const platform::Template* template_ = nullptr;  // content: "template"
  bool respawn = false;
  int32_t respawnTime = 10;  // seconds
  // --- state
  CollectionType colType = CollectionType::Use;
  float nextSpawn = 0.f;  // game-clock seconds: earliest time of the next creation

  template <class B>
  static void Describe(B& t) {
    t.Field("template", &ObjectSpawner::template_)
        .Field("respawn", &ObjectSpawner::respawn)
        .Field("respawnTime", &ObjectSpawner::respawnTime);
  }

  // The current collectible instance on this device, or null.
  platform::Object* obj() const;
  void SetObj(platform::Object* instance);

  // Host only: takes an instance from the pools and spawns it on the network, unless one is
  // held already. A client logs a warning and does nothing.
  void Instantiate();
  // Every device: attaches the instance 2 units above the carrier with network id `viewId`.
  void Pickup(uint32_t viewId);
  // Every device: lays the instance at `position`.
  void Drop(const platform::Vec3& position);
  // Every device: puts the instance back at the spawner's position.
  void Return();
  // Host only: takes the instance back into its pool and off the network, then schedules
  // the next one when `respawn` is set.
  void Destroy();
  void SetRespawn();

  void OnStartServer() override;
  bool OnSerialize(platform::NetWriter& writer, bool initialState) override;
  void OnDeserialize(platform::NetReader& reader, bool initialState) override;

 private:
  platform::Routine SpawnRoutine();
  void RestartSpawnRoutine();
  bool HostOnly(std::string_view operation) const;
  // Parents the instance below its pool's object at `position` with identity rotation.
  void LayDown(platform::Object& instance, const platform::Vec3& position);

  platform::ObjectId obj_;
};

}  // namespace tanks
