// moxcv: converts the pictures of pic.pak into BMP or PIC files.
#include <csignal>
#include <cstdio>

#include "driver/conversion.h"
#include "writers/output_file.h"

// Interrupted while writing: remove the unfinished file, then end the way
// the signal would have ended us.
static void on_interrupt(int sig) {
  moxcv::output_remove_unfinished();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

int main(int argc, char** argv) {
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
#ifdef SIGHUP
  std::signal(SIGHUP, on_interrupt);
#endif
#ifdef SIGXFSZ
  // Past a file size limit, a write should fail and be reported, not kill
  // the process halfway through a file.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  return moxcv::run_moxcv(argc, argv, stdout, stderr);
}
