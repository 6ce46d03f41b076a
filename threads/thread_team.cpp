#include "thread_team.h"

#include <bitset>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Polls of a flag before a waiting thread lets others have its core, and
// polls between such offers before it sleeps. A wake-up through the system
// costs tens of microseconds; a thread that spins on a core that a team
// member shares holds that member up for a whole time slice.
constexpr int kSpins = 4000;
constexpr int kOffers = 2000;

// Polls `ready` until it holds: spinning, then offering the core; false if
// it never held (the caller sleeps).
template <class Ready>
bool poll(Ready ready) {
  for (int spin = 0; spin < kSpins; ++spin) {
    if (ready()) return true;
    cpu_relax();
  }
  for (int offer = 0; offer < kOffers; ++offer) {
    if (ready()) return true;
    std::this_thread::yield();
  }
  return ready();
}


}  // namespace

int32_t available_cpus() {
#if defined(_WIN32)
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) {
    const size_t count = std::bitset<sizeof(DWORD_PTR) * 8>(process_mask).count();
    if (count > 0) return static_cast<int32_t>(count);
  }
  return 1;
#elif defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return 1;
#else
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? static_cast<int32_t>(count) : 1;
#endif
}

void pause_for_poll(int32_t spin) {
  if (spin < kSpins) cpu_relax();
  else std::this_thread::yield();
}

ThreadTeam::ThreadTeam(int32_t members) {
  // Whatever the system refuses (memory, a thread limit) leaves a smaller team.
  try {
    workers_.reserve(members > 1 ? members - 1 : 0);
    for (int32_t member = 1; member < members; ++member)
      workers_.emplace_back(&ThreadTeam::serve, this, member);
  } catch (const std::exception &) {
  }
}

ThreadTeam::~ThreadTeam() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true, std::memory_order_relaxed);
    generation_.fetch_add(2, std::memory_order_release);
  }
  job_ready_.notify_all();
  for (std::thread &worker : workers_) worker.join();
}

void ThreadTeam::run(int32_t members, Work work, void *context) {
  if (members > size()) members = size();
  if (members <= 1) {
    work(context, 0);
    return;
  }
  // Every worker takes part in every job (those beyond `members` with
  // nothing to do), so that none still reads these when the next job
  // writes them: the next job starts only once all have reported done.
  members_ = members;
  work_ = work;
  context_ = context;
  unfinished_.store(size() - 1, std::memory_order_relaxed);
  post(0);
  work(context, 0);
  if (poll([this] { return unfinished_.load(std::memory_order_acquire) == 0; })) return;
  std::unique_lock<std::mutex> lock(mutex_);
  job_done_.wait(lock, [this] { return unfinished_.load(std::memory_order_acquire) == 0; });
}

void ThreadTeam::post(uint64_t kind) {
  // Under the lock: a worker that found no new job is either still
  // looking, and sees this one, or waiting, and is woken.
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t jobs = generation_.load(std::memory_order_relaxed) / 2 + 1;
    generation_.store(jobs * 2 + kind, std::memory_order_release);
  }
  job_ready_.notify_all();
}

void ThreadTeam::run_blocks(int32_t blocks, Work work, void *context) {
  if (size() <= 1 || blocks <= 1) {
    for (int32_t b = 0; b < blocks; ++b) work(context, b);
    return;
  }
  const uint64_t job = generation_.load(std::memory_order_relaxed) / 2 + 1;
  // The new number first: from here on a member still on the last job
  // takes no block, whatever it read of what follows.
  ticket_.store(job << 32, std::memory_order_seq_cst);
  block_work_.store(work, std::memory_order_seq_cst);
  block_context_.store(context, std::memory_order_seq_cst);
  block_count_.store(blocks, std::memory_order_seq_cst);
  blocks_done_.store(0, std::memory_order_relaxed);
  post(1);
  take_blocks(job);
  wait_at_least(blocks_done_, blocks);
}

void ThreadTeam::take_blocks(uint64_t job) {
  const Work work = block_work_.load(std::memory_order_seq_cst);
  void *const context = block_context_.load(std::memory_order_seq_cst);
  const uint64_t count = static_cast<uint64_t>(block_count_.load(std::memory_order_seq_cst));
  uint64_t ticket = ticket_.load(std::memory_order_seq_cst);
  // A block is taken only while the ticket still names this job, so what
  // was read above belongs to it.
  while ((ticket >> 32) == (job & 0xffffffffu) && (ticket & 0xffffffffu) < count) {
    if (!ticket_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_seq_cst)) continue;
    work(context, static_cast<int32_t>(ticket & 0xffffffffu));
    blocks_done_.fetch_add(1, std::memory_order_release);
    ticket = ticket_.load(std::memory_order_seq_cst);
  }
}

void ThreadTeam::serve(int32_t member) {
  uint64_t seen = 0;
  for (;;) {
    if (!poll([&] { return generation_.load(std::memory_order_acquire) != seen; })) {
      std::unique_lock<std::mutex> lock(mutex_);
      job_ready_.wait(lock, [&] { return generation_.load(std::memory_order_acquire) != seen; });
    }
    seen = generation_.load(std::memory_order_acquire);
    if (stopping_.load(std::memory_order_relaxed)) return;
    if (seen % 2 == 1) {
      take_blocks(seen / 2);
      continue;
    }
    if (member < members_) work_(context_, member);
    finish_job();
  }
}

void ThreadTeam::finish_job() {
  if (unfinished_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // The caller checks under the lock: taking it here means it either sees
  // the count at 0 or is waiting already when notified.
  { const std::lock_guard<std::mutex> lock(mutex_); }
  job_done_.notify_one();
}
