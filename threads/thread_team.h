// A team of worker threads for one solve. The calling thread is member 0 and
// works alongside the workers; it alone talks to the host. Workers run only
// the jobs handed to run(), which returns once every member has finished, so
// outside run() no worker touches the solve's memory. The destructor stops
// and joins the workers: when the host unwinds the call (an interrupt at a
// report), the team is gone before the memory it worked on.
#ifndef THREADS_THREAD_TEAM_H
#define THREADS_THREAD_TEAM_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

// The CPUs the process may run on (its affinity mask), at least 1.
int32_t available_cpus();

class ThreadTeam {
 public:
  // A job: work(context, member) for member 0 ... members-1. It must not
  // throw, nor call the host.
  using Work = void (*)(void *context, int32_t member);

  // Starts up to `members` - 1 workers; fewer when the system refuses more
  // (size() tells how many members there are).
  explicit ThreadTeam(int32_t members);
  ~ThreadTeam();
  ThreadTeam(const ThreadTeam &) = delete;
  ThreadTeam &operator=(const ThreadTeam &) = delete;

  int32_t size() const { return static_cast<int32_t>(workers_.size()) + 1; }

  // Runs work(context, m) for m = 0 ... members-1 (members <= size()),
  // member 0 on the calling thread, and returns when all have finished.
  void run(int32_t members, Work work, void *context);

  // Runs work(context, b) once for each b = 0 ... blocks-1, on whichever
  // members come for it first, the calling thread among them, and returns
  // when every block is done. A member the system holds up (a busy
  // machine) delays the job by the block it has in hand at most, not by
  // its share: the others take the rest.
  void run_blocks(int32_t blocks, Work work, void *context);

 private:
  void serve(int32_t member);
  void finish_job();
  void take_blocks(uint64_t job);
  void post(uint64_t kind);

  std::mutex mutex_;
  std::condition_variable job_ready_, job_done_;
  // Each counter that members write while others poll has a cache line of
  // its own.
  static constexpr size_t kLine = 64;
  // Jobs so far, times two, plus 1 for a job by blocks; workers start on a
  // change.
  alignas(kLine) std::atomic<uint64_t> generation_{0};
  alignas(kLine) std::atomic<int32_t> unfinished_{0};  // workers still on a job by members
  // A job by blocks: its number (high half) and the next block to take
  // (low half), so that a member late from an earlier job takes nothing.
  alignas(kLine) std::atomic<uint64_t> ticket_{0};
  alignas(kLine) std::atomic<int32_t> blocks_done_{0};
  alignas(kLine) std::atomic<Work> block_work_{nullptr};
  std::atomic<void *> block_context_{nullptr};
  std::atomic<int32_t> block_count_{0};
  int32_t members_ = 0;
  Work work_ = nullptr;
  void *context_ = nullptr;
  std::atomic<bool> stopping_{false};  // read by workers that may still be on a job by blocks
  std::vector<std::thread> workers_;
};

// The wait's spin-th poll of a flag: a pause for the first polls, then the
// core offered to other threads, so that more threads than cores still
// progress.
void pause_for_poll(int32_t spin);

// Waits until ready() holds.
template <class Ready>
void wait_until(Ready ready) {
  for (int32_t spin = 0; !ready(); ++spin) pause_for_poll(spin);
}

// Waits until `value` reaches at least `target` (acquire).
inline void wait_at_least(const std::atomic<int32_t> &value, int32_t target) {
  wait_until([&] { return value.load(std::memory_order_acquire) >= target; });
}

// body(b) for b = 0 ... blocks-1: on `team` by blocks where there is one,
// else in order on the calling thread. body must not throw.
template <class Body>
void for_each_block(ThreadTeam *team, int32_t blocks, Body &&body) {
  if (team == nullptr || team->size() < 2 || blocks < 2) {
    for (int32_t b = 0; b < blocks; ++b) body(b);
    return;
  }
  using Callee = std::remove_reference_t<Body>;
  team->run_blocks(
      blocks, [](void *context, int32_t b) { (*static_cast<Callee *>(context))(b); },
      const_cast<void *>(static_cast<const void *>(&body)));
}

#endif
