#include "driver/command_main.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "driver/run.h"
#include "failure.h"
#include "standard_descriptors.h"
#include "writers/unfinished_file.h"

namespace moxcv {

// Memory so short that not even the exception saying so can be made (from
// the very first allocation on) ends here: every exception the command
// throws is memory running out. The unfinished files go, as on an
// interrupt, and the run ends as any other that ran out of memory.
[[noreturn]] static void out_of_memory_at_all() {
  unfinished_remove();
  put_failure(stdout, Failure::no_memory, "");
  std::fflush(stdout);
  std::fputs("moxcv: memory ran out\n", stderr);
  std::_Exit(1);
}

int moxcv_main(int argc, char** argv) {
  if (!open_standard_descriptors()) {
    std::fputs("moxcv: standard input, output or error is closed and cannot be opened on /dev/null\n", stderr);
    return 1;
  }
  std::set_terminate(out_of_memory_at_all);
  unfinished_catch_signals();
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
