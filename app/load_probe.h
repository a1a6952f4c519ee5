// LoadProbe: what one process of a load run measures about itself (a dedicated server or an
// autopiloted client): socket traffic, CPU time per frame, frame rate, resident memory and
// the refusals and kicks its log reports, and (in a program that counts them) its heap
// allocations per frame once settled. `tanks-load` starts the processes and reads back
// the one JSON line each writes to its --load-stats file when it stops.
// Main thread only; created by the game loop before the first frame.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine.h"
#include "platform/log.h"
#include "platform/networking.h"

namespace platform {
class NetworkSystem;
}

namespace tanks {

class LoadProbe {
 public:
  // Figures count from `warmupSeconds` of game time on, so joining and loading stay out.
  // Memory growth is measured from `settleSeconds` of measuring on (caches and pools filled).
  LoadProbe(std::string file, double warmupSeconds, double settleSeconds = 60.0);
  ~LoadProbe();
  LoadProbe(const LoadProbe&) = delete;
  LoadProbe& operator=(const LoadProbe&) = delete;
  // Call around every frame: `cpuSeconds` is the CPU time the frame took on this thread.
  void AfterFrame(platform::World& world, double cpuSeconds);
  // Writes the JSON line; false when the file cannot be written. Its resident memory is the
  // process's less this probe's own rings.
  bool Finish(platform::World& world);

 private:
  long OwnKilobytes() const;

  std::string file_;
  double warmup_;
  double settle_;
  long settledKB_ = -1;  // resident memory once settled; -1 until then
  bool measuring_ = false;
  double startWall_ = 0.0;
  long startFrame_ = 0;
  platform::HostTraffic startTraffic_{};
  // A client's received messages by type, and its link's payload bytes, at the start.
  platform::MessageDispatcher::Tally startTally_{};
  uint64_t startPayload_ = 0;
  // A client's waits between two frames that heard from its host, in a ring (seconds): what a
  // lossy link costs it in time (a lost datagram costs a tick; a stream that waits for one
  // segment to be resent holds back all behind it). Made when a client starts measuring.
  std::vector<double> hostGaps_;
  size_t hostGapCount_ = 0;
  uint64_t lastHostMessages_ = 0;
  double lastHeardWall_ = 0.0;
  uint64_t startPayloadSent_ = 0;
  // A ring of the latest frames' CPU times, allocated and touched up front so that a long
  // run's memory figures are not its own.
  std::vector<double> frameCpu_;
  size_t frames_ = 0;
  // Heap allocations per frame from settling on, in a ring like the CPU times; the count at
  // the end of the previous frame, and the total and wall time when settling was reached.
  std::vector<uint32_t> frameAllocations_;
  size_t allocationFrames_ = 0;
  uint64_t lastAllocations_ = 0;
  uint64_t settledAllocations_ = 0;
  double settledWall_ = 0.0;
  // The start of a match (a scene load builds the whole battlefield; then every player's tank
  // and the bots are made anew) allocates by design: its first seconds are told apart from
  // the play that follows.
  platform::World* world_ = nullptr;
  platform::SubscriptionId sceneLoadedSubscription_ = 0;
  bool sceneLoaded_ = false;
  double matchStartUntil_ = -1.0;  // unscaled time
  int matchStarts_ = 0;
  uint64_t matchStartAllocations_ = 0;
  // What the log said, counted as it passes through (lines are not kept: a soak runs for
  // hours); error lines from the start of measuring on.
  int errorLines_ = 0;
  int kickLines_ = 0;
  int refusalLines_ = 0;
  platform::LogSink previousSink_;

  template <class Rate>
  std::string ReceivedBreakdown(platform::NetworkSystem& net, Rate rate) const;
};

// CPU time of the calling thread, in seconds.
double ThreadCpuSeconds();

}  // namespace tanks
