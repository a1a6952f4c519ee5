#include "platform/networking/enet_memory.h"

#include <mutex>

#include <enet/enet.h>

#include "platform/heap.h"
#include "platform/log.h"
#include "platform/networking/transport.h"

namespace platform {
namespace {

// ENet allocates a packet header, its data, and a command record for every packet sent or
// received, and frees them again once the packet is delivered or acknowledged: the block
// pool's free lists turn that churn into list pushes and pops.
BlockPoolStats gEnetBlocks;

void* ENET_CALLBACK PoolMalloc(size_t bytes) {
  // nullptr: ENet reports it through its no_memory callback.
  return BlockAllocate(bytes, gEnetBlocks);
}

void ENET_CALLBACK PoolFree(void* memory) { BlockFree(memory, gEnetBlocks); }

}  // namespace

NetMemoryStats GetNetMemoryStats() {
  return {gEnetBlocks.systemAllocations.load(std::memory_order_relaxed),
          gEnetBlocks.systemFrees.load(std::memory_order_relaxed)};
}

namespace net_detail {

bool EnsureEnet() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ENetCallbacks callbacks{};
    callbacks.malloc = &PoolMalloc;
    callbacks.free = &PoolFree;
    ok = enet_initialize_with_callbacks(ENET_VERSION, &callbacks) == 0;
    if (!ok) LogError("Networking: ENet failed to initialise");
  });
  return ok;
}

}  // namespace net_detail
}  // namespace platform
