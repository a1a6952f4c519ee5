// HostConnection: one client's link as its host keeps it: where the client is in joining
// (a state with named transitions), what it owns, what it is sent at the next network tick,
// the link's dictionary, its datagram channel and its keep-alive.
//
// Joining runs per scene: the host sends a scene (SceneSent), the client answers Ready once
// it loaded it (AnswerReady; an answer to a scene since replaced does not count) and asks
// for a player; a client that has not done both by the join deadline is cut off
// (StalledJoin). ChangeServerScene sends every connection back to Loading.
// Owned by NetworkSystem, one per connection id; holds no pointers. Main thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/networking/datagram_channel.h"
#include "platform/networking/link_dictionary.h"
#include "platform/networking/message.h"
#include "platform/networking/reconnect_key.h"
#include "platform/networking/types.h"

namespace platform {

class HostConnection {
 public:
  enum class State : uint8_t {
    Closed,   // no connection under this id
    Loading,  // sent a scene, or about to be; waits for the client's Ready
    Ready,    // has the world: spawns, state and calls reach it
  };

  State state() const { return state_; }
  bool open() const { return state_ != State::Closed; }
  bool ready() const { return state_ == State::Ready; }

  // --- transitions
  // A new connection, given the challenge its claims are to sign.
  void Open(uint64_t hostChallenge) {
    *this = HostConnection{};
    state_ = State::Loading;
    challenge = hostChallenge;
  }
  // The connection is gone; everything it held is forgotten.
  void Close() { *this = HostConnection{}; }
  // The host sent it a scene: it loads it and answers Ready by `joinDeadline` (unscaled time).
  void SceneSent(double joinDeadline) {
    state_ = State::Loading;
    ++scenesSent_;
    askedForPlayer_ = false;
    joinDeadline_ = joinDeadline;
    dictionary.Reset();  // the client resets its own when it reads the scene
  }
  // The host moves to another scene: nothing of the old match reaches the client meanwhile.
  void SceneChanging() {
    if (state_ == State::Ready) state_ = State::Loading;
  }
  // A Ready arrived; true when it answers the newest scene sent (a client answers each one).
  bool AnswerReady() { return ++readies_ >= scenesSent_; }
  // Loading -> Ready; false when it was ready already (or is closed).
  bool BecomeReady() {
    if (state_ != State::Loading) return false;
    state_ = State::Ready;
    return true;
  }
  // The client asked for a player; false for a request made in a scene since replaced.
  bool AskForPlayer() {
    if (readies_ < scenesSent_) return false;
    askedForPlayer_ = true;
    return true;
  }
  // Once per scene, at its join deadline: what the client has not done yet ("become ready",
  // "put a tank in play"), or null when it joined, or when the deadline has not come. A seat
  // is taken by a tank in play, not by a request: an empty or refused request holds none.
  const char* StalledJoin(double now, bool requirePlayerRequest) {
    if (now < joinDeadline_) return nullptr;
    joinDeadline_ = std::numeric_limits<double>::infinity();
    const bool hasPlayer = std::any_of(players.begin(), players.end(), [](uint32_t id) { return id != 0; });
    if (!ready()) return "become ready";
    if (requirePlayerRequest && !hasPlayer) return "put a tank in play";
    return nullptr;
  }
  // A tank of its own was put in play (spawned or claimed back): the client drives it by
  // `driveDeadline` (unscaled time), or gives the seat back (IdleSeat).
  void TankPlaced(double driveDeadline, double now) {
    drove_ = false;
    driveDeadline_ = driveDeadline;
    heardAt_ = now;
  }
  // The host accepted the client's pose for its own tank.
  void Drove() { drove_ = true; }
  // Once, at the drive deadline: true when the client never drove the tank it was given.
  bool IdleSeat(double now) {
    if (drove_ || now < driveDeadline_) return false;
    driveDeadline_ = std::numeric_limits<double>::infinity();
    return true;
  }
  // The tank cannot be driven now (it is dead), or the link fell silent (a broken link is the
  // timeout's to end, and its tank is held): the deadline starts afresh from `deadline`.
  void PostponeDrive(double deadline) {
    if (drivePending()) driveDeadline_ = deadline;
  }
  bool drivePending() const { return !drove_ && driveDeadline_ != std::numeric_limits<double>::infinity(); }
  // What the link carried from the client so far (wire bytes, acknowledgements included), and
  // when that last grew: a link that carries nothing is broken, not idle.
  void NoteHeard(uint64_t wireBytesReceived, double now) {
    if (wireBytesReceived != wireHeard_) {
      wireHeard_ = wireBytesReceived;
      heardAt_ = now;
    }
  }
  double heardAt() const { return heardAt_; }
  // Whether an idle link is due a keep-alive datagram (`interval` seconds; 0: never). The
  // tick's own datagram counts: call once per tick, after the tick's messages were queued.
  bool KeepAliveDue(double now, double interval) {
    return KeepAliveDue(now, interval, !reliable.empty() || !unreliable.empty());
  }
  // The same, when the caller knows whether the tick sends it something (`sending`).
  bool KeepAliveDue(double now, double interval, bool sending) {
    if (sending) {
      lastSent_ = now;
      return false;
    }
    if (interval <= 0 || now - lastSent_ + 1e-9 < interval) return false;
    lastSent_ = now;
    return true;
  }

  // --- what the connection holds (the host's tables; read and written by NetworkSystem)
  uint64_t challenge = 0;         // sent to this client with its scene; see reconnect_key.h
  OwnerKey deviceKey{};           // the client's owner key, once it told it
  std::vector<uint32_t> owned;    // object ids
  std::vector<uint32_t> players;  // object ids by player slot; 0 = empty
  bool claimed = false;           // took held objects back: no further claim (one device, one tank)
  uint32_t ipv4 = 0;              // the address it came from (0: the local client)
  // What this connection is sent at the next network tick. Over ENet (`datagrams`), the
  // reliable messages wait in `channel` instead of `reliable`, and each tick leaves in one
  // datagram of the channel; the local and WebSocket links are reliable streams already.
  MessageBatch reliable;
  MessageBatch unreliable;
  bool datagrams = false;
  DatagramChannel channel;
  bool backlogged = false;  // its channel refused a message: it is closed at the next tick
  LinkDictionary dictionary;

 private:
  State state_ = State::Closed;
  // Scenes sent and Ready answers received: a client answers each scene once, so a Ready
  // (or a player request) for a scene that has since been replaced is stale.
  uint32_t scenesSent_ = 0;
  uint32_t readies_ = 0;
  double joinDeadline_ = 0.0;  // unscaled time; see NetworkSettings::joinTimeout
  bool askedForPlayer_ = false;
  // See TankPlaced; infinity: no tank waits to be driven.
  double driveDeadline_ = std::numeric_limits<double>::infinity();
  bool drove_ = false;
  uint64_t wireHeard_ = 0;
  double heardAt_ = 0.0;
  double lastSent_ = 0.0;  // unscaled time of the last datagram for it
};

}  // namespace platform
