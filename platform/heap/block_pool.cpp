#include <cstdlib>

#include "platform/heap.h"

namespace platform {
namespace heap_detail {
std::atomic<uint64_t> operatorNewCalls{0};
std::atomic<bool> operatorNewCounted{false};
}  // namespace heap_detail

namespace {

// Size classes of 64 B .. 16 KiB with free lists. Each block carries a 16-byte header (keeps
// malloc's 16-byte alignment) holding its class; larger blocks go straight to the system.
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

// Every pool's system allocations together, for HeapAllocationCount.
std::atomic<uint64_t> gPoolSystemAllocations{0};

struct FreeBlock {
  FreeBlock* next;
};

struct ThreadPool {
  FreeBlock* heads[kClassCount] = {};
  size_t retainedBytes = 0;
  ~ThreadPool();
};

// Trivially destructible, so it stays readable while thread_local destructors run: blocks
// allocated or freed after the pool is gone (a static object destroyed at exit) use the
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
      head = next;
    }
  }
}

void* SystemAllocate(size_t bytes, BlockPoolStats& stats) {
  stats.systemAllocations.fetch_add(1, std::memory_order_relaxed);
  gPoolSystemAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(bytes);
}

void SystemFree(void* block, BlockPoolStats& stats) {
  stats.systemFrees.fetch_add(1, std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

void* BlockAllocate(size_t bytes, BlockPoolStats& stats) {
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
      block = static_cast<uint8_t*>(SystemAllocate(ClassBytes(cls), stats));
    }
  } else {
    block = static_cast<uint8_t*>(SystemAllocate(bytes + kHeaderBytes, stats));
  }
  if (block == nullptr) return nullptr;
  block[0] = cls >= 0 && tPoolState == PoolState::Alive ? static_cast<uint8_t>(cls) : kDirect;
  return block + kHeaderBytes;
}

void BlockFree(void* memory, BlockPoolStats& stats) {
  if (memory == nullptr) return;
  uint8_t* block = static_cast<uint8_t*>(memory) - kHeaderBytes;
  const uint8_t cls = block[0];
  if (cls == kDirect || tPoolState != PoolState::Alive || tPool.retainedBytes + ClassBytes(cls) > kRetainCapBytes) {
    SystemFree(block, stats);
    return;
  }
  ThreadPool& pool = tPool;
  auto* freed = reinterpret_cast<FreeBlock*>(block);
  freed->next = pool.heads[cls];
  pool.heads[cls] = freed;
  pool.retainedBytes += ClassBytes(cls);
}

std::optional<uint64_t> HeapAllocationCount() {
  if (!heap_detail::operatorNewCounted.load(std::memory_order_relaxed)) return std::nullopt;
  return heap_detail::operatorNewCalls.load(std::memory_order_relaxed) +
         gPoolSystemAllocations.load(std::memory_order_relaxed);
}

}  // namespace platform
