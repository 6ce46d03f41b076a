#include "mg_parts.h"

#include <algorithm>

namespace mg {

// Tarjan's algorithm with an explicit stack of calls: a part is complete
// once every row it reaches is numbered, so parts come out in dependency
// order (each part's couplings lead to itself or to parts numbered before).
StrongParts strong_parts(const Matrix &a, Poll *poll) {
  StrongParts parts;
  const int32_t n = a.n;
  parts.of.assign(n, -1);
  std::vector<int32_t> index(n, -1), low(n, 0), stack, call_row, call_entry;
  int32_t next_index = 0;
  auto open = [&](int32_t i) {
    index[i] = low[i] = next_index++;
    stack.push_back(i);
    call_row.push_back(i);
    call_entry.push_back(a.start[i]);
  };
  for (int32_t root = 0; root < n; ++root) {
    if (index[root] >= 0) continue;
    open(root);
    while (!call_row.empty()) {
      const int32_t i = call_row.back();
      const int32_t e = call_entry.back();
      if (e < a.start[i + 1]) {
        ++call_entry.back();
        const int32_t j = a.column[e];
        if (a.value[e] == 0.0) continue;
        if (index[j] < 0) open(j);
        else if (parts.of[j] < 0) low[i] = std::min(low[i], index[j]);
        continue;
      }
      tick(poll);
      call_row.pop_back();
      call_entry.pop_back();
      if (!call_row.empty()) low[call_row.back()] = std::min(low[call_row.back()], low[i]);
      if (low[i] != index[i]) continue;
      int32_t size = 0, j;
      do {
        j = stack.back();
        stack.pop_back();
        parts.of[j] = parts.count;
        ++size;
      } while (j != i);
      ++parts.count;
      parts.largest = std::max(parts.largest, size);
    }
  }
  return parts;
}

std::vector<int32_t> dependency_order(const StrongParts &parts) {
  if (parts.count <= 1) return {};
  std::vector<int32_t> first(parts.count + 1, 0);
  for (const int32_t p : parts.of) ++first[p + 1];
  for (int32_t p = 0; p < parts.count; ++p) first[p + 1] += first[p];
  std::vector<int32_t> order(parts.of.size());
  for (size_t i = 0; i < parts.of.size(); ++i) order[first[parts.of[i]]++] = static_cast<int32_t>(i);
  return order;
}

}  // namespace mg
