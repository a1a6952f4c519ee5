#include <cstdlib>

#include "platform/heap.h"

// Under AddressSanitizer a resting block is poisoned, and a handed-out one is usable only up to
// the size asked for, so reuse hides neither a use after free nor an overrun of a pooled block.
#if defined(__SANITIZE_ADDRESS__)
#define TANKS_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TANKS_POOL_ASAN 1
#endif
#endif
#ifdef TANKS_POOL_ASAN
#include <sanitizer/asan_interface.h>
#define TANKS_POISON(address, bytes) ASAN_POISON_MEMORY_REGION(address, bytes)
#define TANKS_UNPOISON(address, bytes) ASAN_UNPOISON_MEMORY_REGION(address, bytes)
#else
#define TANKS_POISON(address, bytes) ((void)(address), (void)(bytes))
#define TANKS_UNPOISON(address, bytes) ((void)(address), (void)(bytes))
#endif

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
  for (int cls = 0; cls < kClassCount; ++cls) {
    FreeBlock*& head = heads[cls];
    while (head != nullptr) {
      FreeBlock* next = head->next;
      TANKS_UNPOISON(reinterpret_cast<uint8_t*>(head) + kHeaderBytes, ClassBytes(cls) - kHeaderBytes);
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
  if (block[0] != kDirect) {
    TANKS_UNPOISON(block + kHeaderBytes, bytes);
    TANKS_POISON(block + kHeaderBytes + bytes, ClassBytes(block[0]) - kHeaderBytes - bytes);
  }
  return block + kHeaderBytes;
}

void BlockFree(void* memory, BlockPoolStats& stats) {
  if (memory == nullptr) return;
  uint8_t* block = static_cast<uint8_t*>(memory) - kHeaderBytes;
  const uint8_t cls = block[0];
  if (cls == kDirect || tPoolState != PoolState::Alive || tPool.retainedBytes + ClassBytes(cls) > kRetainCapBytes) {
    if (cls != kDirect) TANKS_UNPOISON(memory, ClassBytes(cls) - kHeaderBytes);
    SystemFree(block, stats);
    return;
  }
  TANKS_POISON(memory, ClassBytes(cls) - kHeaderBytes);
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
