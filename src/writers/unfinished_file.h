// The one piece of process-wide state: the temporary output file being
// written right now, so that an interrupt can remove it.
//
// On POSIX systems the signal handler removes the file itself (unlink is
// safe in a handler); the name is set and cleared with the interrupting
// signals blocked, so the handler never sees half a name and never removes
// a file this run did not create. Windows delivers Ctrl+C on a thread of
// its own, which must not race the writer: there the handler only raises a
// flag, and the writer, which looks at it between blocks, removes its own
// file and ends the process.
#pragma once

namespace moxcv {

// Installs the handlers that remove the unfinished file on SIGINT, SIGTERM,
// SIGHUP, SIGPIPE (and Windows' Ctrl+C and Ctrl+Break) and then end the
// process as the signal would; a signal ignored at start stays ignored.
// SIGXFSZ is ignored, so that a write past a file size limit fails and is
// reported instead of killing the process halfway through a file.
void unfinished_catch_signals();

// Blocks the interrupting signals in this thread until the matching
// unfinished_unblock, so that creating a file and noting its name (or
// renaming it and forgetting it) happen as one step for the handler.
// Threads started in between inherit the block and keep it: helper threads
// that write no file are started so, which leaves every interrupt to the
// thread that notes the names.
void unfinished_block();
void unfinished_unblock();

// Notes the temporary file's name (false if it is too long to note: the
// caller must not create it) and forgets it.
bool unfinished_set(const char* name);
void unfinished_clear();

// From the handler: removes the noted file, if any.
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
