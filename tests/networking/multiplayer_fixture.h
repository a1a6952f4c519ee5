// A tiny networked game for the multiplayer tests: a manager that admits named players, a
// tank with replicated fields, commands and remote calls, and a match with replicated lists.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/networking.h"

namespace platform::testing {

// Each id is used twice, by the method that sends the call and by RegisterCalls, which ties it to
// the code that runs on arrival. The two uses must agree.
inline constexpr uint32_t kCmdShout = 2049210380u;
inline constexpr uint32_t kRpcPing = 1985148433u;

// The bits 0x01, 0x02 and 0x04 passed by the setters stand for name, health and ammo, and both
// serialize methods test the same bits. A new replicated field needs a bit of its own, a setter,
// and a place in both methods. The counters and lists are local records for the tests and are not
// serialized.
struct TestPlayer : NetworkBehaviour {
  static constexpr std::string_view kTypeName = "TestPlayer";
  std::string myName;
  int32_t health = 10;
  int32_t ammo = 0;
  int healthHandlerCalls = 0;
  int shouted = 0;
  int pinged = 0;
  std::vector<int32_t> shouts;  // every CmdShout run here, in order
  std::vector<int32_t> pings;   // every RpcPing run here, in order
  int startLocalPlayerCalls = 0;

  void SetName(const std::string& v) { SetSyncVar(v, myName, 0x01u); }
  void SetHealth(int32_t v) {
    SetSyncVar(v, health, 0x02u, [this](int32_t x) { OnHealthChange(x); });
  }
  void SetAmmo(int32_t v) { SetSyncVar(v, ammo, 0x04u); }
  void OnHealthChange(int32_t v) {
    ++healthHandlerCalls;
    SetHealth(v);  // re-entry from the handler must not run the handler again
  }

  void CmdShout(int32_t v) {
    // On the RunHere route this method does the work itself and sets only `shouted`. On other
    // routes the handler from RegisterCalls does it, and that handler also appends to `shouts`.
    if (SendCommand(kCmdShout, "CmdShout", [v](NetWriter& w) { w.WritePackedSigned(v); }) ==
        CallRoute::RunHere) {
      shouted = v;
    }
  }
  void RpcPing(int32_t v) {
    // Nothing is recorded here: `pinged` and `pings` change only in the registered handler,
    // wherever the call is run.
    SendRpc(kRpcPing, "RpcPing", [v](NetWriter& w) { w.WritePackedSigned(v); });
  }
  void OnStartLocalPlayer() override { ++startLocalPlayerCalls; }

  // The initial form writes the three fields without a mask. A delta writes the mask first and
  // then only the marked fields in bit order: mask 0x06 gives health, then ammo. With nothing
  // dirty, a zero mask is still written, and false is returned.
  bool OnSerialize(NetWriter& w, bool initial) override {
    if (initial) {
      w.WriteString(myName);
      w.WritePackedSigned(health);
      w.WritePackedSigned(ammo);
      return true;
    }
    const uint32_t mask = dirtyBits();
    w.WritePacked(mask);
    if (mask & 0x01u) w.WriteString(myName);
    if (mask & 0x02u) w.WritePackedSigned(health);
    if (mask & 0x04u) w.WritePackedSigned(ammo);
    return mask != 0;
  }
  // Must read in exactly the order OnSerialize writes, since the stream carries no field names.
  // The initial state assigns health directly, so the change handler runs for deltas only.
  void OnDeserialize(NetReader& r, bool initial) override {
    if (initial) {
      r.ReadString(myName);
      health = r.ReadPackedSigned();
      ammo = r.ReadPackedSigned();
      return;
    }
    const uint32_t mask = r.ReadPacked();
    if (mask & 0x01u) r.ReadString(myName);
    // Health is not assigned here: OnHealthChange counts the call and leaves the storing to
    // SetHealth.
    if (mask & 0x02u) OnHealthChange(r.ReadPackedSigned());
    if (mask & 0x04u) ammo = r.ReadPackedSigned();
  }

  static void RegisterCalls() {
    RegisterRemoteCall(RemoteCallKind::Command, kCmdShout, ComponentTypeOf<TestPlayer>(), "CmdShout",
                       [](NetworkBehaviour& b, NetReader& r) {
                         // Reads first and then asks ok(), so a payload that is cut short changes
                         // nothing. The cast relies on the call being registered for TestPlayer.
                         const int32_t v = r.ReadPackedSigned();
                         if (r.ok()) {
                           static_cast<TestPlayer&>(b).shouted = v;
                           static_cast<TestPlayer&>(b).shouts.push_back(v);
                         }
                       });
    RegisterRemoteCall(RemoteCallKind::Rpc, kRpcPing, ComponentTypeOf<TestPlayer>(), "RpcPing",
                       [](NetworkBehaviour& b, NetReader& r) {
                         const int32_t v = r.ReadPackedSigned();
                         if (r.ok()) {
                           static_cast<TestPlayer&>(b).pinged = v;
                           static_cast<TestPlayer&>(b).pings.push_back(v);
                         }
                       });
    RegisterNetworkClass("TestPlayer", 0);
  }
};

struct TestMatch : NetworkBehaviour {
  static constexpr std::string_view kTypeName = "TestMatch";
  SyncListInt score{116039285, "score", 0x01u};
  SyncListInt size{557938622, "size", 0x02u};
  std::vector<std::pair<SyncListOp, int>> scoreChanges;

  void Awake() override {
    // The base Awake runs before the lists are registered. Each list has its own id and dirty bit
    // within this behaviour.
    NetworkBehaviour::Awake();
    RegisterSyncList(score);
    RegisterSyncList(size);
  }
  void OnStartClient() override {
    // Only `score` has a callback, and it is set when the client starts, so `scoreChanges` holds
    // no change made before that.
    score.SetCallback([this](SyncListOp op, int index) { scoreChanges.emplace_back(op, index); });
  }
};

struct TestManager : NetworkManager {
  static constexpr std::string_view kTypeName = "TestManager";
  std::string playerName = "anon";
  int refusals = 0;

  // Produces the payload that OnServerAddPlayer reads on the host: one string and nothing after
  // it. The two must change together.
  std::vector<uint8_t> PlayerRequestMessage() override {
    NetWriter w;
    w.WriteString(playerName);
    return {w.bytes().begin(), w.bytes().end()};
  }
  void OnServerAddPlayer(ConnectionId conn, int slot, NetReader* extra) override {
    std::string name;
    // The comma expression reads the name before asking Complete(). A missing payload, a short
    // one, or one with bytes left over counts as a refusal, and no tank is created.
    if (!extra || (extra->ReadString(name), !extra->Complete())) {
      ++refusals;
      return;
    }
    Object* tank = world().Instantiate(*playerTemplate, Vec3(0.f), IdentityRotation());
    // The template must carry a TestPlayer, as the pointer is used unchecked. The name is set
    // before AddPlayerForConnection, so it is in place when the tank is handed to the network.
    tank->GetComponent<TestPlayer>()->SetName(name);
    network().AddPlayerForConnection(conn, *tank, slot);
  }
  template <class B>
  static void Describe(B& t) {
    NetworkManager::Describe(t);
    t.Field("playerName", &TestManager::playerName);
  }
};

inline std::shared_ptr<Content> MakeNetContent() {
  // Registration must happen once per process, while each call returns new content. A static in an
  // inline function is shared by the source files that include this header.
  static bool registered = false;
  if (!registered) {
    registered = true;
    RegisterNetworkComponents();
    RegisterNetworkPose();
    RegisterComponent<TestPlayer>();
    RegisterComponent<TestMatch>();
    RegisterComponent<TestManager>();
    TestPlayer::RegisterCalls();
  }
  auto content = std::make_shared<Content>();
  content->AddTemplateJson(R"({"name": "TestTank", "components": [
      {"type": "NetworkIdentity", "localPlayerAuthority": true},
      {"type": "TestPlayer"}, {"type": "NetworkPose", "maxSpeed": 10}]})");
  content->AddTemplateJson(R"({"name": "Bot", "components": [
      {"type": "NetworkIdentity"}, {"type": "TestPlayer"}, {"type": "NetworkPose"}]})");
  // Menu is added first because Device loads scene 0. Port 0 asks the system for a free port, so a
  // client has to take the real one from the host's serverPort().
  content->AddSceneJson("Menu", R"({"objects": [{"name": "Manager", "components": [
      {"type": "TestManager", "onlineScene": "Arena", "networkPort": 0,
       "playerTemplate": "TestTank", "spawnableTemplates": ["TestTank", "Bot"]}]}]})");
  // Ground has no NetworkIdentity, so the scene mixes networked objects with a purely local one.
  content->AddSceneJson("Arena", R"({"objects": [
      {"name": "Match", "components": [{"type": "NetworkIdentity"}, {"type": "TestMatch"}]},
      {"name": "Flag", "components": [{"type": "NetworkIdentity"}]},
      {"name": "Ground"}]})");
  return content;
}

// One device: a World with the menu loaded.
struct Device {
  explicit Device(std::shared_ptr<Content> content, std::string name) : world(content) {
    world.LoadScene(0);
    manager = world.FindComponent<TestManager>();
    manager->playerName = std::move(name);
  }
  NetworkSystem& net() { return NetworkSystem::Of(world); }
  // Looked up on each call because the match belongs to Arena, not to the menu a device starts in.
  TestMatch* match() { return world.FindComponent<TestMatch>(); }
  // A scene object by name, switched on or off.
  Object* SceneObject(const std::string& name) {
    // Searches root objects only and returns the first with that name; children are not visited.
    for (Object* root : world.roots()) {
      if (root->name() == name) return root;
    }
    return nullptr;
  }
  // The tank named `name` on this device (switched on or off), or null.
  TestPlayer* Tank(const std::string& name) {
    std::vector<TestPlayer*> all;
    world.FindComponents(all, /*includeInactive=*/true);
    for (TestPlayer* p : all) {
      // Compares the replicated name, so on a client the tank is found only once its name has
      // arrived.
      if (p->myName == name) return p;
    }
    return nullptr;
  }
  World world;
  TestManager* manager = nullptr;
};

// Runs every device's frame until `done` holds; false when it never did within the budget.
inline bool PumpUntil(std::vector<Device*> devices, const std::function<bool()>& done, int maxFrames = 1500) {
  // A frame runs before `done` is first asked, so at least one passes even if it already holds.
  // The default of 1500 frames is 25 simulated seconds.
  for (int i = 0; i < maxFrames; ++i) {
    for (Device* d : devices) d->world.RunFrame(1.0 / 60.0);
    if (done()) return true;
    // Frames advance simulated time only. The short sleep gives real time for traffic between
    // devices to arrive.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

inline void PumpFrames(std::vector<Device*> devices, int frames) {
  // The condition stays false, so exactly `frames` frames run, and the false result is expected.
  PumpUntil(devices, [] { return false; }, frames);
}

}  // namespace platform::testing
