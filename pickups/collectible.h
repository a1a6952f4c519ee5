// Collectible: a networked object lying on the battlefield that a tank can touch, the base of
// the power-ups and of the team flag. It knows the spawner that created it (`parentId`,
// replicated) and, while it is carried, the tank that carries it (`carrierId`, replicated).
//
// Every game decision is taken on the host: the contact handler does nothing elsewhere. Clients
// see the same objects through replication and through the spawner's Pickup, Drop and Return,
// which the match applies on every device from its buffered collectible states. The object is
// pooled: the spawner hands it out and takes it back through the pools.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "match/buffered_collectible.h"
#include "platform/audio.h"
#include "platform/networking.h"

namespace tanks {

class ObjectSpawner;
class Player;

class Collectible : public platform::NetworkBehaviour, public BufferedCollectible {
 public:
  static constexpr std::string_view kTypeName = "Collectible";
  static constexpr uint32_t kParentIdBit = 0x01u;
  static constexpr uint32_t kCarrierIdBit = 0x02u;

  // --- replicated
  uint32_t parentId = 0;   // network id of the spawner that created this instance
  uint32_t carrierId = 0;  // network id of the carrying tank; 0 when nobody carries it
  // --- template
  const platform::AudioClip* useClip = nullptr;  // played where it is taken back into its pool

  template <class B>
  static void Describe(B& t) {
    t.Field("useClip", &Collectible::useClipName_);
    t.Message("OnDespawn", &Collectible::OnDespawn);
  }

  // Host-side setters of the replicated fields (a client's copy just stores the value).
  void SetParentId(uint32_t id) { SetSyncVar(id, parentId, kParentIdBit); }
  void SetCarrierId(uint32_t id) { SetSyncVar(id, carrierId, kCarrierIdBit); }

  // The spawner of this instance on this device, or null.
  ObjectSpawner* spawner() const;
  void SetSpawner(ObjectSpawner* spawner);

  // The effect on a touching tank (null when the body is no tank); true when it was used.
  virtual bool Apply(Player* p);
  // Hooks the spawner calls on every device after it attached, dropped or returned this one.
  virtual void OnPickup() {}
  virtual void OnDrop() {}
  virtual void OnReturn() {}

  // Pool notification: plays useClip, clears the carrier and starts the spawner's wait.
  void OnDespawn();

  // BufferedCollectible: the spawner's moves, as the match applies its buffered states.
  platform::Vec3 SpawnerPosition() const override;
  void Pickup(uint32_t carrierNetId) override;
  void Drop(const platform::Vec3& position) override;
  void Return() override;

  void Awake() override;
  void OnTriggerEnter(platform::Object& other) override;
  void OnStartClient() override;
  bool OnSerialize(platform::NetWriter& writer, bool initialState) override;
  void OnDeserialize(platform::NetReader& reader, bool initialState) override;

 protected:
  // The tank of a touching body, or null when the body is no tank.
  static Player* TankOf(platform::Object& body);
  // A tank that may take a collectible: present, in play, alive and driven (not waiting for
  // its player to come back).
  static bool InPlay(const Player* p);

 private:
  // The spawner, which on a client takes this instance as its own if it has none yet.
  ObjectSpawner* SpawnerOfThis();
  platform::ObjectId spawnerObject_;
  std::string useClipName_;
};

}  // namespace tanks
