#include "driver/command_line.h"

#include "archive/entry.h"

namespace moxcv {

bool parse_decimal(const char* text, int32_t& value) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return false;
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    if (v > int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  value = static_cast<int32_t>(v);
  return true;
}

Failure parse_command_line(int argc, const char* const* argv, Options& options) {
  if (argc < 3) return Failure::usage;
  options = Options{};
  if (argv[1][0] != '\0') options.drive.assign(1, argv[1][0]);

  const char* no = argv[2];
  if (no[0] == '*') {
    options.first = 0;
    options.last = kEntryCount - 1;
  } else {
    int32_t n = 0;
    // No number, a negative one, or one past 32 bits: no such entry.
    if (!parse_decimal(no, n) || n < 0) return Failure::not_exist;
    options.first = options.last = n;
  }

  if (argc > 3) {
    const char* flag = argv[3];
    options.pic = flag[0] == 'p';
    options.half = flag[0] != '\0' && flag[1] == '1';
  }
  if (options.first > kEntryCount - 1) return Failure::not_exist;
  return Failure::none;
}

}  // namespace moxcv
