/*
 * Keeps the wording of failures in one table, message_text, which both the string form and the
 * direct print read, so the two cannot drift apart. The table gives only the part before the name
 * and a flag; the callers add the subject and the closing bracket. The other functions fill
 * buffers of fixed size and allocate nothing themselves.
 */
#include "failure.h"

#include <cstdarg>
#include <cstring>

namespace moxcv {

// The message, or for those that name a file its text up to the name.
static const char* message_text(Failure failure, bool& names_file) {
  names_file = true;
  switch (failure) {
    case Failure::file_open: return "file open error.[";
    case Failure::file_read: return "file read error.[";
    // "errror" is the command's own spelling, kept for anyone matching on it.
    case Failure::file_create: return "file create errror.[";
    case Failure::file_write: return "file write error.[";
    default: break;
  }
  // Only the four cases above return with the flag set; the rest need no subject. Failure::none
  // and Failure::interrupted end as an empty string.
  names_file = false;
  switch (failure) {
    case Failure::usage: return "moxcv [drive] [no] [flag]\n  no:0-434  flag:b0|b1|p0|p1\n";
    case Failure::not_exist: return "not exist.\n";
    case Failure::no_memory: return "insufficient memory!\n";
    default: return "";
  }
}

std::string failure_message(Failure failure, const std::string& subject) {
  bool names_file = false;
  std::string text = message_text(failure, names_file);
  if (names_file) text += subject + "]\n";
  return text;
}

void put_failure(std::FILE* out, Failure failure, const char* subject) {
  bool names_file = false;
  std::fputs(message_text(failure, names_file), out);
  if (names_file) {
    std::fputs(subject, out);
    std::fputs("]\n", out);
  }
}

void set_reason(Reason* reason, const char* format, ...) {
  if (!reason) return;
  va_list args;
  va_start(args, format);
  // A text longer than the 512 bytes is cut and still ends in a null, so a long path cannot
  // overrun the buffer.
  std::vsnprintf(reason->text, sizeof reason->text, format, args);
  va_end(args);
}

const char* with_commas(uint64_t value, char (&buf)[32]) {
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
  int at = 0;
  for (int i = 0; i < n; ++i) {
    // A comma goes in where a multiple of three digits remains. For 1203004, n is 7, so commas
    // precede digits 1 and 4. The largest value has 20 digits and 6 commas, 27 bytes with the
    // null.
    if (i > 0 && (n - i) % 3 == 0) buf[at++] = ',';
    buf[at++] = digits[i];
  }
  buf[at] = '\0';
  return buf;
}

const char* os_error_text(int error) {
  // Tested first because strerror does not know this program's own value.
  if (error == kNotARegularFile) return "it is not a regular file";
  return std::strerror(error);
}

}  // namespace moxcv
