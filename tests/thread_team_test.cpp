// The thread team's jobs: every block once, the jobs by members and by blocks
// one after another on the same team, and a member held up in a block while
// the others finish the job.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "thread_team.h"

namespace {

struct Counts {
  std::vector<std::atomic<int32_t>> taken;
  explicit Counts(size_t n) : taken(n) {}
  static void count(void *context, int32_t index) {
    static_cast<Counts *>(context)->taken[index].fetch_add(1, std::memory_order_relaxed);
  }
};

TEST(ThreadTeam, JobsByMembersAndByBlocksEachRunEveryPartOnce) {
  for (const int32_t size : {1, 2, 3, 8, 17}) {
    ThreadTeam team(size);
    for (int32_t job = 0; job < 300; ++job) {
      const int32_t parts = job % 3 == 0 ? team.size() : job % 41;
      Counts counts(parts);
      if (job % 3 == 0) team.run(parts, Counts::count, &counts);
      else team.run_blocks(parts, Counts::count, &counts);
      for (int32_t p = 0; p < parts; ++p)
        ASSERT_EQ(counts.taken[p].load(), 1) << "team of " << size << ", job " << job
                                             << ", part " << p;
    }
  }
}

// Block 0 returns only once every other block is done: a member that had a
// fixed share of the blocks would wait for itself.
struct HeldUp {
  int32_t blocks;
  std::atomic<int32_t> done{0};
  std::atomic<bool> gave_up{false};
  static void run(void *context, int32_t block) {
    HeldUp &h = *static_cast<HeldUp *>(context);
    if (block == 0) {
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (h.done.load(std::memory_order_acquire) < h.blocks - 1)
        if (std::chrono::steady_clock::now() > limit) {
          h.gave_up.store(true);
          return;
        }
        else std::this_thread::yield();
      return;
    }
    h.done.fetch_add(1, std::memory_order_release);
  }
};

TEST(ThreadTeam, OthersFinishTheBlocksOfAMemberHeldUp) {
  for (const int32_t size : {2, 3, 8}) {
    ThreadTeam team(size);
    HeldUp held{64};
    team.run_blocks(held.blocks, HeldUp::run, &held);
    EXPECT_FALSE(held.gave_up.load()) << "team of " << size;
    EXPECT_EQ(held.done.load(), held.blocks - 1) << "team of " << size;
  }
}

}  // namespace
