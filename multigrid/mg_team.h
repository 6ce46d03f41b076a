// The multigrid's work on a team of threads. Every level's rows are split
// into blocks whose bounds depend only on the level's matrix (Matrix::blocks),
// so each block's arithmetic, and each sum taken per block and then in block
// order, is the same whoever computes it: the bits do not depend on how many
// threads there are. Levels with few values run on the calling thread alone.
#ifndef MULTIGRID_MG_TEAM_H
#define MULTIGRID_MG_TEAM_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "mg_poll.h"
#include "thread_team.h"

namespace mg {

struct Matrix;

// Values (rows x fields) of the finest level below which a call runs on
// the calling thread alone, and of a level below which its kernels do:
// waking the team costs more than such a level's work.
constexpr int64_t kTeamValues = int64_t{1} << 15;
constexpr int64_t kLevelTeamValues = int64_t{1} << 11;

class Workers {
 public:
  Workers() = default;  // the calling thread alone
  // `team` may be null; `min_values` 0 runs every level of two blocks or
  // more on the team.
  Workers(ThreadTeam *team, int64_t min_values) : team_(team), min_values_(min_values) {}

  // body(block) for each block of `a`, on the team where the level has
  // `fields` x rows values or more. A member's allocation failure comes out
  // as std::bad_alloc on the calling thread once every member has finished.
  template <class Body>
  void for_blocks(const Matrix &a, int32_t fields, Body &&body) const;

  // Runs body(b) for b = 0 ... blocks-1, on the team when `on_team`, each
  // block by whichever member takes it first.
  template <class Body>
  void for_each(int32_t blocks, bool on_team, Body &&body) const;

  int32_t members() const { return team_ != nullptr ? team_->size() : 1; }
  ThreadTeam *team() const { return team_; }

  bool on_team(int32_t rows, int32_t fields, int32_t blocks) const {
    return team_ != nullptr && team_->size() > 1 && blocks > 1 &&
           static_cast<int64_t>(rows) * fields >= min_values_;
  }

 private:
  ThreadTeam *team_ = nullptr;
  int64_t min_values_ = kLevelTeamValues;
};

// Writes zeros over [p, p + bytes) on `team`, in pieces, where it is
// large: the first write to a fresh page maps it, and the system's work for
// that is then shared by the members instead of falling on the calling
// thread alone.
inline void touch_pages(ThreadTeam *team, void *p, size_t bytes) {
  constexpr size_t kPiece = size_t{1} << 18;
  if (team == nullptr || team->size() < 2 || bytes < 8 * kPiece) return;
  const int32_t pieces = static_cast<int32_t>((bytes + kPiece - 1) / kPiece);
  char *first = static_cast<char *>(p);
  for_each_block(team, pieces, [&](int32_t k) {
    const size_t begin = static_cast<size_t>(k) * kPiece;
    std::memset(first + begin, 0, std::min(kPiece, bytes - begin));
  });
}

// The allocator of the vectors that hold a level's values: their memory is
// first written on the team (touch_pages), then set as any vector's. Made
// from the calling thread's Workers, it allocates on that thread only,
// while the team lives; a copy of its vector, and one made by default, has
// the plain allocator's behaviour.
template <class T>
class TeamTouched {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  TeamTouched() = default;
  explicit TeamTouched(const Workers &workers) : team_(workers.team()) {}
  template <class U>
  TeamTouched(const TeamTouched<U> &other) : team_(other.team()) {}
  TeamTouched select_on_container_copy_construction() const { return TeamTouched(); }

  T *allocate(size_t n) {
    T *p = std::allocator<T>().allocate(n);
    if (team_ != nullptr) touch_pages(team_, p, n * sizeof(T));
    return p;
  }
  void deallocate(T *p, size_t n) { std::allocator<T>().deallocate(p, n); }
  ThreadTeam *team() const { return team_; }

  // Memory from one is freed by any other.
  template <class U>
  bool operator==(const TeamTouched<U> &) const { return true; }
  template <class U>
  bool operator!=(const TeamTouched<U> &) const { return false; }

 private:
  ThreadTeam *team_ = nullptr;
};

// The setup's loops over rows share them out in chunks of kChunkRows,
// each chunk's work the same whoever does it, at most kChunksPerJob chunks
// to a job of the team and a poll between jobs on the calling thread.
constexpr int32_t kChunkRows = 2048;
constexpr int32_t kChunksPerJob = 64;

inline int32_t chunks_of(int32_t rows) { return (rows + kChunkRows - 1) / kChunkRows; }

// body(chunk, first, last) for each chunk of rows [0, rows).
template <class Body>
void for_row_chunks(const Workers &w, int32_t rows, Poll *poll, Body &&body) {
  const int32_t chunks = chunks_of(rows);
  for (int32_t done = 0; done < chunks; done += kChunksPerJob) {
    const int32_t count = std::min(kChunksPerJob, chunks - done);
    const int64_t first_row = int64_t{done} * kChunkRows;
    const int64_t job_rows = std::min<int64_t>(rows - first_row, int64_t{count} * kChunkRows);
    w.for_each(count, w.on_team(static_cast<int32_t>(job_rows), 1, count), [&](int32_t k) {
      const int64_t first = int64_t{done + k} * kChunkRows;
      body(done + k, static_cast<int32_t>(first),
           static_cast<int32_t>(std::min<int64_t>(rows, first + kChunkRows)));
    });
    if (poll) poll->ticks(job_rows);
  }
}

template <class Body>
void Workers::for_each(int32_t blocks, bool on_team, Body &&body) const {
  if (!on_team) {
    for (int32_t b = 0; b < blocks; ++b) body(b);
    return;
  }
  std::atomic<bool> failed{false};
  for_each_block(team_, blocks, [&](int32_t block) {
    try {
      body(block);
    } catch (...) {
      failed.store(true, std::memory_order_relaxed);
    }
  });
  if (failed.load(std::memory_order_relaxed)) throw std::bad_alloc();
}

}  // namespace mg

#endif
