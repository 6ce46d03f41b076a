/*
 * Holds one sweep path and one clock for the program; each clock read adds the step, then returns
 * the sum.
 */
#include "forced_path.h"

namespace {
SweepPath g_path;
double g_now = 0.0;
double g_clock_step = 0.0;
}  // namespace

void forced_path::set(const SweepPath &path) { g_path = path; }

void forced_path::set_clock_step(double seconds) { g_clock_step = seconds; }

SweepPath gateway_sweep_path() { return g_path; }

double relax_clock_seconds() { return g_now += g_clock_step; }
