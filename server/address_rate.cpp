/*
 * Keeps a token balance per address and works out the refill from the time passed whenever the
 * address is looked up, so no timer runs.
 */
#include "server/address_rate.h"

#include <algorithm>

namespace server {

namespace {
constexpr size_t kForgetAbove = 100000;  // addresses tracked before full buckets are dropped
}

bool AddressRate::Take(const std::string& address) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  auto refilled = [&](const Bucket& b) {
    const double elapsed = std::chrono::duration<double>(now - b.at).count();
    return std::min(burst_, b.tokens + elapsed * perSecond_);
  };
  if (buckets_.size() >= kForgetAbove) {
    std::erase_if(buckets_, [&](const auto& entry) { return refilled(entry.second) >= burst_; });
  }
  auto [it, fresh] = buckets_.try_emplace(address);
  Bucket& b = it->second;
  // With a burst of 5 and 0.5 tokens per second, 2 tokens left 4 seconds ago are 4 now. A refused
  // call also stores its refill, so fractions add up to the next whole token.
  b.tokens = fresh ? burst_ : refilled(b);
  b.at = now;
  if (b.tokens < 1) return false;
  b.tokens -= 1;
  return true;
}

bool AddressRate::Left(const std::string& address) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  auto it = buckets_.find(address);
  if (it == buckets_.end()) return true;
  const double elapsed = std::chrono::duration<double>(now - it->second.at).count();
  return std::min(burst_, it->second.tokens + elapsed * perSecond_) >= 1;
}

}  // namespace server
