// Every way a run can end early, and the one place that spells the messages.
//
// A module returns a Failure; the driver turns it into the one-line message
// on standard output and exit status 1. Nothing below the driver prints or
// exits, so every stage can be tested, fuzzed and benchmarked on its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace moxcv {

enum class Failure {
  none,
  usage,         // fewer than two arguments
  not_exist,     // entry number outside 0..434, or no number at all
  no_memory,     // an allocation failed, or a declared size of 0
  file_open,     // the archive cannot be opened        (subject: archive path)
  file_read,     // the archive is damaged or unreadable (subject: archive path)
  file_create,   // an output file cannot be created    (subject: output name)
  file_write,    // writing or closing an output failed (subject: output name)
  interrupted,   // asked to stop (Windows' Ctrl+C); prints nothing
};

// The exact text the command prints for a failure; subject fills the
// brackets of the messages that name a file.
std::string failure_message(Failure failure, const std::string& subject);

// Prints that text to `out` without building it, so that it can be said
// when memory has run out.
void put_failure(std::FILE* out, Failure failure, const char* subject);

// Why a failure happened, for the line on standard error: filled where the
// failure is met, in a fixed buffer, so that it costs no allocation.
struct Reason {
  char text[512] = "";
};

// printf into the reason (if there is one).
void set_reason(Reason* reason, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// 1203004 as "1,203,004", into buf.
const char* with_commas(uint64_t value, char (&buf)[32]);

// What a path names when it opens but is not a regular file (a pipe, a
// device, a socket): an errno-like value of this program's own.
constexpr int kNotARegularFile = 0x10000;

// The system's text for an errno value (or kNotARegularFile).
const char* os_error_text(int error);

}  // namespace moxcv
