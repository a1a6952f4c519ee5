// libFuzzer entry point over the message readers: every input is one datagram into the
// harness dispatcher (fuzz_harness.h), whose checks abort on a violated property.
// Build in a clang build folder of its own:
//   CC=clang CXX=clang++ cmake -S . -B <dir> -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANKS_FUZZ=ON
//   cmake --build <dir> --target networking_fuzz
//   <dir>/tests/networking/networking_fuzz -max_len=2048 -max_total_time=120 <corpus dir>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz_harness.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform;
  static const bool quiet = [] {
    SetLogSink([](LogLevel, std::string_view) {});
    return true;
  }();
  (void)quiet;
  static fuzz::Harness harness([] {
    DispatcherConfig config;
    config.connectionSlots = 4;
    config.messagesPerSecond = 1e9;
    config.messageBurst = 1e9;
    config.bytesPerSecond = 1e12;
    config.byteBurst = 1e12;
    return config;
  }());
  static double now = 0.0;
  now += 0.001;
  // The first byte picks the sending connection so the guard's per-connection state is
  // exercised too; the rest is the datagram.
  const ConnectionId from = size > 0 ? data[0] % 4 : 0;
  const std::span<const uint8_t> message = size > 0 ? std::span<const uint8_t>(data + 1, size - 1)
                                                     : std::span<const uint8_t>();
  if (!harness.Run(from, message, now)) {
    std::fprintf(stderr, "networking fuzz: %s\n", harness.failure().c_str());
    __builtin_trap();
  }
  return 0;
}
