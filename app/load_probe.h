// LoadProbe: what one process of a load run measures about itself (a dedicated server or an
// autopiloted client): socket traffic, CPU time per frame, frame rate, resident memory and
// the refusals and kicks its log reports. `tanks-load` starts the processes and reads back
// the one JSON line each writes to its --load-stats file when it stops.
// Main thread only; created by the game loop before the first frame.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine.h"
#include "platform/log.h"
#include "platform/networking/transport.h"

namespace tanks {

class LoadProbe {
 public:
  // Figures count from `warmupSeconds` of game time on, so joining and loading stay out.
  LoadProbe(std::string file, double warmupSeconds);
  // Call around every frame: `cpuSeconds` is the CPU time the frame took on this thread.
  void AfterFrame(platform::World& world, double cpuSeconds);
  // Writes the JSON line; false when the file cannot be written.
  bool Finish(platform::World& world);

 private:
  std::string file_;
  double warmup_;
  bool measuring_ = false;
  double startWall_ = 0.0;
  long startFrame_ = 0;
  platform::HostTraffic startTraffic_{};
  std::vector<double> frameCpu_;
  platform::LogCapture log_{/*echo=*/true};
};

// CPU time of the calling thread, in seconds.
double ThreadCpuSeconds();

}  // namespace tanks
