// The command as a process: interrupts that remove the unfinished file, a
// file size limit that fails a write instead of killing us, and standard
// output checked at the end, as GNU tools check it.
#pragma once

namespace moxcv {

int moxcv_main(int argc, char** argv);

}  // namespace moxcv
