// The one piece of process-wide state: the temporary output files being
// written right now, so that an interrupt can remove them.
//
// On POSIX systems the signal handler removes the files itself (unlink is
// safe in a handler). Slot 0 is the thread that takes the interrupts: it
// sets and clears its name with the interrupting signals blocked, so the
// handler never sees half a name and never removes a file this run did not
// create. The other slots are for helper threads, which run with those
// signals blocked and so may be anywhere when the handler runs: a slot says
// whether its file is being created, exists, or is being removed, and the
// handler waits out the steps in between (a few system calls) before it
// removes a file. Once the handler has begun, no slot can start a file.
//
// Windows delivers Ctrl+C on a thread of its own, which must not race the
// writer: there the handler only raises a flag, and the writer, which looks
// at it between blocks, removes its own file and ends the process.
#pragma once

#ifndef _WIN32
#include <signal.h>
#endif

namespace moxcv {

// Installs the handlers that remove the unfinished file on SIGINT, SIGTERM,
// SIGHUP, SIGPIPE (and Windows' Ctrl+C and Ctrl+Break) and then end the
// process as the signal would; a signal ignored at start stays ignored.
// SIGXFSZ is ignored, so that a write past a file size limit fails and is
// reported instead of killing the process halfway through a file.
void unfinished_catch_signals();

// The signal mask a thread had before unfinished_block, which belongs to
// that call alone: threads each block and restore their own.
struct SignalMask {
#ifndef _WIN32
  sigset_t before;
#endif
};

// Blocks the interrupting signals in this thread until the matching
// unfinished_unblock, so that creating a file and noting its name (or
// renaming it and forgetting it) happen as one step for the handler.
// Threads started in between inherit the block and keep it for their whole
// life: helper threads are started so, which leaves every interrupt to the
// thread that started them.
SignalMask unfinished_block();
void unfinished_unblock(const SignalMask& mask);

// Slot 0 and one for each helper file that may exist at once.
constexpr int kUnfinishedSlots = 1 + 72;

// Notes the temporary file's name before the caller creates it (false if it
// is too long to note, or the process is being interrupted: the caller must
// not create it); then unfinished_created says whether the file now exists.
bool unfinished_set(const char* name, int slot = 0);
void unfinished_created(bool created, int slot = 0);
// Before the caller removes or renames the file; then unfinished_clear
// forgets it.
void unfinished_release(int slot = 0);
void unfinished_clear(int slot = 0);

// From the handler: removes the noted files.
void unfinished_remove();

// Windows' console handler: asks the writer to stop (false takes the
// request back, for tests). unfinished_interrupted tells the writer that it
// was asked.
void unfinished_request_stop(bool stop = true);
bool unfinished_interrupted();

// After the writer has removed its file because it was asked to stop: ends
// the process as the interrupt would have.
[[noreturn]] void unfinished_exit_interrupted();

}  // namespace moxcv
