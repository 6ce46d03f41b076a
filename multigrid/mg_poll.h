// The setup's long loops call tick() once a row: every kRows rows it runs
// the caller's poll, on the calling thread, which may yield to the host and
// so end the call there (by unwinding: everything the setup holds is freed
// by its owners). Without a poll the ticks only count.
#ifndef MULTIGRID_MG_POLL_H
#define MULTIGRID_MG_POLL_H

#include <cstdint>
#include <functional>
#include <utility>

namespace mg {

class Poll {
 public:
  static constexpr int32_t kRows = 4096;
  Poll() = default;
  explicit Poll(std::function<void()> due) : due_(std::move(due)) {}
  void tick() { ticks(1); }
  // `rows` rows at once: a loop shared out among threads polls between its
  // jobs, on the calling thread.
  void ticks(int64_t rows) {
    rows_ += rows;
    if (rows_ < kRows) return;
    rows_ = 0;
    if (due_) due_();
  }

 private:
  std::function<void()> due_;
  int64_t rows_ = 0;
};

// A tick where the caller gave a poll.
inline void tick(Poll *poll) {
  if (poll) poll->tick();
}

}  // namespace mg

#endif
