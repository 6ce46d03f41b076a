// The iteration's reports on the host console, at one of the display levels.
#ifndef RELAX_RELAX_CONSOLE_H
#define RELAX_RELAX_CONSOLE_H

#include "relax.h"

// Prints the reports the level asks for with mexPrintf; every yield is a
// drawnow, at every level, so that the host can interrupt a long solve.
class ConsoleReporter final : public RelaxReporter {
 public:
  explicit ConsoleReporter(RelaxDisplay display) : display_(display) {}
  void progress(int32_t sweep, double max_change) override;
  void stopped(RelaxStop why) override;
  void yield() override;

 private:
  RelaxDisplay display_;
};

#endif
