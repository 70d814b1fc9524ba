#include "driver/command_main.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "driver/run.h"
#include "writers/unfinished_file.h"

namespace moxcv {

#ifdef _WIN32
// Ctrl+C arrives on a thread of its own: ask the writer to stop and clean up.
static void on_interrupt(int sig) {
  std::signal(sig, on_interrupt);
  unfinished_request_stop();
}
#else
// Interrupted while writing: remove the unfinished file, then end the way
// the signal would have ended us.
static void on_interrupt(int sig) {
  unfinished_remove();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}
#endif

// A signal that was ignored when we started (nohup, a shell's background
// job) stays ignored.
static void catch_signal(int sig) {
  if (std::signal(sig, on_interrupt) == SIG_IGN) std::signal(sig, SIG_IGN);
}

int moxcv_main(int argc, char** argv) {
  catch_signal(SIGINT);
  catch_signal(SIGTERM);
#ifdef SIGBREAK
  catch_signal(SIGBREAK);
#endif
#ifdef SIGHUP
  catch_signal(SIGHUP);
#endif
#ifdef SIGPIPE
  catch_signal(SIGPIPE);
#endif
#ifdef SIGXFSZ
  // Past a file size limit, a write should fail and be reported, not kill
  // the process halfway through a file.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  int status = run_moxcv(argc, argv, stdout, stderr);
  // Messages that did not reach standard output (a full disk, a closed
  // descriptor) are a failure of the run.
  bool lost = std::ferror(stdout) != 0;
  errno = 0;
  if (std::fclose(stdout) != 0) lost = true;
  if (lost) {
    int error = errno;
    std::fprintf(stderr, "moxcv: write error on standard output%s%s\n", error ? ": " : "", error ? std::strerror(error) : "");
    return 1;
  }
  return status;
}

}  // namespace moxcv
