// Internal to platform/networking: starts ENet once per process with a pooled allocator.
//
// Ownership: the pool owns the freed blocks it keeps (per thread, up to a byte cap).
// Lifetime: ENet is initialised on the first call and never shut down (it holds no
// resources of its own on POSIX; every host is destroyed by its owner).
// Threading: EnsureEnet() may be called from any thread; the pool keeps one free list per
// thread, so blocks freed on another thread simply join that thread's list.
// Call order: EnsureEnet() before the first enet_* call of a NetServer or NetClient.
#pragma once

namespace platform::net_detail {

// False when ENet cannot be initialised (logged).
bool EnsureEnet();

}  // namespace platform::net_detail
