// Heap: pooled blocks for the libraries that let us supply their allocator (ENet, Bullet), and
// the count of heap allocations a process makes, so a steady state can be shown to make none.
//
// BlockAllocate / BlockFree keep freed blocks of 64 B .. 16 KiB in free lists per size class
// and per thread (up to 8 MiB per thread), so a library that frees and allocates the same
// sizes over and over (ENet's packets, Bullet's pair algorithms and broadphase nodes) reaches
// the system only while it grows to its peak. Larger blocks go straight to the system. Blocks
// are 16-byte aligned, as malloc's are. Each user passes its own counters.
//
// HeapAllocationCount() is what reached the system: calls of the global operator new plus the
// pools' system allocations. operator new is counted only in programs that link
// tanks_heap_counter (the headless game and the benchmarks); elsewhere the count is empty.
//
// Threading: any thread; a block freed on another thread joins that thread's free list.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform {

// One user's traffic with the system allocator (process-wide, relaxed counters).
struct BlockPoolStats {
  std::atomic<uint64_t> systemAllocations{0};
  std::atomic<uint64_t> systemFrees{0};
};

// A block of at least `bytes`; nullptr when the system is out of memory.
void* BlockAllocate(std::size_t bytes, BlockPoolStats& stats);
// Takes back a block from BlockAllocate (any thread); nullptr is ignored.
void BlockFree(void* block, BlockPoolStats& stats);

// Heap allocations of the process so far, or nothing when operator new is not counted here.
std::optional<uint64_t> HeapAllocationCount();

namespace heap_detail {
// Kept by the operator new of tanks_heap_counter.
extern std::atomic<uint64_t> operatorNewCalls;
extern std::atomic<bool> operatorNewCounted;
}  // namespace heap_detail

}  // namespace platform
