// moxcv: converts the pictures of pic.pak into BMP or PIC files.
#include <csignal>
#include <cstdio>

#include "driver/conversion.h"

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // Past a file size limit, a write should fail and be reported, not kill
  // the process halfway through a file.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  return moxcv::run_moxcv(argc, argv, stdout, stderr);
}
