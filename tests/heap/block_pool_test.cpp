// The block pool behind ENet's and Bullet's allocators, and the process's allocation count.
// Each case runs on a thread of its own, so it starts with empty free lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/heap.h"

namespace platform {
namespace {

template <class F>
void OnFreshThread(F f) {
  std::thread(f).join();
}

struct SizeCase {
  size_t bytes;
  bool pooled;  // up to 16 KiB with the block's header: kept for reuse
};

TEST(BlockPool, BlocksAreAlignedWholeAndReusedUpToTheLargestClass) {
  const SizeCase cases[] = {{1, true}, {48, true}, {100, true}, {4000, true}, {16368, true},
                            {16369, false}, {100000, false}};
  for (const SizeCase& c : cases) {
    OnFreshThread([&] {
      BlockPoolStats stats;
      void* first = BlockAllocate(c.bytes, stats);
      ASSERT_NE(first, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u) << c.bytes;
      std::memset(first, 0xAB, c.bytes);  // the whole block is ours (the sanitizers check)
      BlockFree(first, stats);
      void* again = BlockAllocate(c.bytes, stats);
      std::memset(again, 0xCD, c.bytes);
      BlockFree(again, stats);
      if (c.pooled) {
        EXPECT_EQ(again, first) << c.bytes << " bytes: a freed block is handed out again";
        EXPECT_EQ(stats.systemAllocations.load(), 1u) << c.bytes;
        EXPECT_EQ(stats.systemFrees.load(), 0u) << c.bytes;
      } else {
        EXPECT_EQ(stats.systemAllocations.load(), 2u) << c.bytes << " bytes go to the system every time";
        EXPECT_EQ(stats.systemFrees.load(), 2u) << c.bytes;
      }
    });
  }
}

TEST(BlockPool, KeepsAtMostEightMebibytesPerThreadAndReturnsTheRest) {
  OnFreshThread([] {
    BlockPoolStats stats;
    constexpr size_t kBlock = 16000;  // the 16 KiB class: 512 of them fill the cap
    std::vector<void*> blocks;
    for (int i = 0; i < 600; ++i) blocks.push_back(BlockAllocate(kBlock, stats));
    for (void* b : blocks) BlockFree(b, stats);
    EXPECT_EQ(stats.systemFrees.load(), 600u - 512u);
    blocks.clear();
    for (int i = 0; i < 600; ++i) blocks.push_back(BlockAllocate(kBlock, stats));
    EXPECT_EQ(stats.systemAllocations.load(), 600u + 88u) << "the kept blocks serve first";
    for (void* b : blocks) BlockFree(b, stats);
  });
}

TEST(BlockPool, ABlockFreedOnAThreadThatPoolsNothingGoesBackToTheSystem) {
  BlockPoolStats stats;
  void* block = nullptr;
  OnFreshThread([&] { block = BlockAllocate(200, stats); });
  OnFreshThread([&] { BlockFree(block, stats); });
  EXPECT_EQ(stats.systemAllocations.load(), 1u);
  EXPECT_EQ(stats.systemFrees.load(), 1u);
}

#if defined(__SANITIZE_ADDRESS__)
// Reuse must not blind the sanitizer builds to misuse of a library's blocks.
TEST(BlockPoolDeathTest, UnderAddressSanitizerRestingAndOverrunBytesAreOutOfBounds) {
  EXPECT_DEATH(
      {
        BlockPoolStats stats;
        auto* block = static_cast<volatile char*>(BlockAllocate(100, stats));
        BlockFree(const_cast<char*>(block), stats);
        block[0] = 1;
      },
      "use-after-poison");
  EXPECT_DEATH(
      {
        BlockPoolStats stats;
        auto* block = static_cast<volatile char*>(BlockAllocate(100, stats));
        block[100] = 1;
      },
      "use-after-poison");
}
#endif

TEST(HeapAllocationCount, CountsOperatorNewAndWhatThePoolsTakeFromTheSystem) {
  const std::optional<uint64_t> start = HeapAllocationCount();
  ASSERT_TRUE(start.has_value()) << "this program links the counting operator new";
  auto* value = new int(7);
  EXPECT_EQ(HeapAllocationCount(), *start + 1);
  delete value;
  OnFreshThread([&] {
    BlockPoolStats stats;
    const uint64_t before = *HeapAllocationCount();
    void* block = BlockAllocate(64, stats);
    BlockFree(block, stats);
    BlockFree(BlockAllocate(64, stats), stats);
    EXPECT_EQ(*HeapAllocationCount(), before + 1) << "only the first block reached the system";
  });
}

}  // namespace
}  // namespace platform
