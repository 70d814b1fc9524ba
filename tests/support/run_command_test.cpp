// The harness every command-line test runs through: a command that hangs
// ends the test with a failure that names it, never the whole run.
#include "run_command.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

TEST(RunCommand, AHangingCommandIsKilledAndNamed) {
  for (bool metered : {false, true}) {
    CommandOptions o;
    o.time_limit_s = 1;
    if (!metered) {
      o.kill_after_ms = 0;  // run directly, not under the memory meter
      o.kill_signal = 0;    // (a signal that is only a check)
    }
    const auto start = std::chrono::steady_clock::now();
    CommandResult r = run_command({"/bin/sleep", "30"}, o);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 128 + SIGKILL) << metered;
    EXPECT_LT(seconds, 20) << metered;
    EXPECT_NE(r.err.find("run_command: killed after 1 s without ending: /bin/sleep 30"), std::string::npos) << r.err;
  }
  CommandResult quick = run_command({"/bin/echo", "ends"}, CommandOptions{});
  EXPECT_EQ(quick.status, 0);
  EXPECT_EQ(quick.out, "ends\n");
  EXPECT_EQ(quick.err, "");
}
