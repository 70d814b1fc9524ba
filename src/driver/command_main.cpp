#include "driver/command_main.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/run.h"
#include "writers/unfinished_file.h"

namespace moxcv {

int moxcv_main(int argc, char** argv) {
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
