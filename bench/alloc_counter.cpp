/*
 * Replaces the global operator new and delete with malloc and free, adding one to a process-wide
 * count for each request made through the forms defined here.
 */
#include "alloc_counter.h"

#include <cstdlib>
#include <new>

namespace {
uint64_t gAllocations = 0;
}

namespace bench {
uint64_t AllocationCount() { return gAllocations; }
}  // namespace bench

void* operator new(std::size_t size) {
  // Counted before malloc, so a failed request counts too.
  ++gAllocations;
  // malloc(0) may return null, which would look like a failure, so zero bytes become one.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Forwards without counting, so an array counts once.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++gAllocations;
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
