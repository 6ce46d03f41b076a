#include "forced_path.h"

namespace {
SweepPath g_path;
}

void forced_path::set(const SweepPath &path) { g_path = path; }

SweepPath gateway_sweep_path() { return g_path; }
