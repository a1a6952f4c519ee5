#include "platform/networking/enet_memory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include <enet/enet.h>

#include "platform/log.h"
#include "platform/networking/transport.h"

namespace platform {
namespace {

// ENet allocates a packet header, its data, and a command record for every packet sent or
// received, and frees them again once the packet is delivered or acknowledged. Size classes
// of 64 B .. 16 KiB with free lists turn that churn into list pushes and pops. Each block
// carries a 16-byte header (keeps malloc's 16-byte alignment) holding its class; larger
// blocks (peer tables, reassembly of big fragmented packets) go straight to the system.
constexpr size_t kHeaderBytes = 16;
constexpr int kClassCount = 9;  // 64 << 0 .. 64 << 8
constexpr uint8_t kDirect = 0xFF;
constexpr size_t kRetainCapBytes = 8 * 1024 * 1024;

constexpr size_t ClassBytes(int cls) { return size_t{64} << cls; }

int ClassFor(size_t totalBytes) {
  for (int cls = 0; cls < kClassCount; ++cls) {
    if (totalBytes <= ClassBytes(cls)) return cls;
  }
  return -1;
}

std::atomic<uint64_t> gSystemAllocations{0};
std::atomic<uint64_t> gSystemFrees{0};

struct FreeBlock {
  FreeBlock* next;
};

struct ThreadPool {
  FreeBlock* heads[kClassCount] = {};
  size_t retainedBytes = 0;
  ~ThreadPool();
};

// Trivially destructible, so it stays readable while thread_local destructors run: blocks
// allocated or freed after the pool is gone (a static NetServer destroyed at exit) use the
// system directly.
enum class PoolState : uint8_t { Unused, Alive, Destroyed };
thread_local PoolState tPoolState = PoolState::Unused;
thread_local ThreadPool tPool;

ThreadPool::~ThreadPool() {
  tPoolState = PoolState::Destroyed;
  for (FreeBlock*& head : heads) {
    while (head != nullptr) {
      FreeBlock* next = head->next;
      std::free(head);
      gSystemFrees.fetch_add(1, std::memory_order_relaxed);
      head = next;
    }
  }
}

void* SystemAllocate(size_t bytes) {
  gSystemAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(bytes);
}

void SystemFree(void* block) {
  gSystemFrees.fetch_add(1, std::memory_order_relaxed);
  std::free(block);
}

void* ENET_CALLBACK PoolMalloc(size_t bytes) {
  const int cls = ClassFor(bytes + kHeaderBytes);
  uint8_t* block = nullptr;
  if (cls >= 0 && tPoolState != PoolState::Destroyed) {
    ThreadPool& pool = tPool;  // first use constructs it
    tPoolState = PoolState::Alive;
    if (FreeBlock* head = pool.heads[cls]) {
      pool.heads[cls] = head->next;
      pool.retainedBytes -= ClassBytes(cls);
      block = reinterpret_cast<uint8_t*>(head);
    } else {
      block = static_cast<uint8_t*>(SystemAllocate(ClassBytes(cls)));
    }
  } else {
    block = static_cast<uint8_t*>(SystemAllocate(bytes + kHeaderBytes));
  }
  if (block == nullptr) return nullptr;  // ENet reports it through its no_memory callback
  block[0] = cls >= 0 && tPoolState == PoolState::Alive ? static_cast<uint8_t>(cls) : kDirect;
  return block + kHeaderBytes;
}

void ENET_CALLBACK PoolFree(void* memory) {
  if (memory == nullptr) return;
  uint8_t* block = static_cast<uint8_t*>(memory) - kHeaderBytes;
  const uint8_t cls = block[0];
  if (cls == kDirect || tPoolState != PoolState::Alive || tPool.retainedBytes + ClassBytes(cls) > kRetainCapBytes) {
    SystemFree(block);
    return;
  }
  ThreadPool& pool = tPool;
  auto* freed = reinterpret_cast<FreeBlock*>(block);
  freed->next = pool.heads[cls];
  pool.heads[cls] = freed;
  pool.retainedBytes += ClassBytes(cls);
}

}  // namespace

NetMemoryStats GetNetMemoryStats() {
  return {gSystemAllocations.load(std::memory_order_relaxed), gSystemFrees.load(std::memory_order_relaxed)};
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
