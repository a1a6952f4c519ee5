// A request budget per peer address: a token bucket of `burst` requests, refilled at
// `perSecond`, so one address cannot flood a service while normal use never notices.
// Memory stays bounded: once many addresses are tracked, those whose bucket has refilled
// completely are forgotten (they lose nothing by it).
// Threading: Take may be called from any number of threads at once.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace server {

class AddressRate {
 public:
  AddressRate(double burst, double perSecond) : burst_(burst), perSecond_(perSecond) {}
  // Spends one request of `address`; false when its budget is used up.
  bool Take(const std::string& address);
  // Whether `address` has a request left, spending nothing.
  bool Left(const std::string& address);

 private:
  struct Bucket {
    double tokens = 0;
    std::chrono::steady_clock::time_point at{};
  };
  const double burst_;
  const double perSecond_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace server
