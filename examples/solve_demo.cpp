// A small solve through the stand-in host: a 20 x 20 grid whose left edge is
// held at 0 and right edge at 1, solved by laplace_relax as a host would call it.
#include <cstdio>
#include <vector>

#include "standin_host.h"

int main() {
  const int side = 20;
  const int nodes = side * side;
  std::vector<double> potential(nodes, 0.5), flag(nodes, -1.0), neighbours(nodes * 4, 0.0);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const int node = y * side + x;
      if (x == 0 || x == side - 1) {
        flag[node] = 0.0;
        potential[node] = x == 0 ? 0.0 : 1.0;
        continue;
      }
      const int up = y > 0 ? node - side : node, down = y < side - 1 ? node + side : node;
      const int around[4] = {node - 1, node + 1, up, down};
      for (int k = 0; k < 4; ++k) neighbours[node + k * nodes] = around[k] + 1.0;
    }
  }
  const auto result = standin::call(
      mexFunction, 1,
      {standin::scalar(2000), standin::scalar(1e-9), standin::column(potential),
       standin::column(std::vector<double>(nodes, 1.0)), standin::column(flag),
       standin::matrix(nodes, 4, neighbours)});
  std::fputs(result.printed().c_str(), stdout);
  if (result.error) {
    std::printf("error %s: %s\n", result.error->identifier.c_str(), result.error->message.c_str());
    return 1;
  }
  const auto &solved = result.output().real;
  std::printf("potential along the middle row:");
  for (int x = 0; x < side; x += 3) std::printf(" %.4f", solved[(side / 2) * side + x]);
  std::printf("\n");
  return 0;
}
