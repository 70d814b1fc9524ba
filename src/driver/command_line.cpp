/*
 * Turns the argument vector into a filled Options: which entries to convert, from which drive, in
 * which format and width, plus hints for the user. parse_command_line first has spell_out_options
 * rewrite the options into a plain form, with clusters split and short long names completed.
 * parse_options then reads that copy and says where the positional arguments begin; that index is
 * moved back to the original argv, from which DRIVE, NO and FLAG are taken. A failure leaves its
 * text in `reason`, while remarks that need not stop the run collect in options.hints.
 */
#include "driver/command_line.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <filesystem>

namespace moxcv {

// Entries 0 to 434.
constexpr int32_t kLastEntry = 434;

// Skips leading white space, takes one optional sign, then digits up to the first other character,
// so "42abc" gives 42 and text after the number is the caller's concern. `value` is written only
// on success.
bool parse_decimal(const char* text, int32_t& value) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return false;
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    // One past INT32_MAX is let through here because the sign is applied later: "-2147483648" must
    // pass, and the range test below turns away the positive 2147483648. Stopping at once also
    // keeps v from overflowing on a long run of digits.
    if (v > int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// Marks each named entry in `picked` and reads the marks back in ascending order, so duplicates
// and overlaps fold together: "42,0-2,1" gives 0, 1, 2, 42. A true result means at least one
// entry, which parse_command_line needs for front() and back(). `entries` is replaced, not added
// to, and stays untouched on failure.
bool parse_entry_list(const char* text, std::vector<int32_t>& entries, std::string& reason) {
  bool picked[kLastEntry + 1] = {};
  const char* p = text;
  // Reads digits at p and leaves p behind them. The limit is tested after each digit, so v cannot
  // overflow and an accepted value is a valid index into `picked`. No sign or space is accepted,
  // unlike parse_decimal.
  auto number = [&](int32_t& value) {
    if (*p < '0' || *p > '9') return false;
    int32_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      v = v * 10 + (*p - '0');
      if (v > kLastEntry) return false;
    }
    value = v;
    return true;
  };
  for (;;) {
    const char* item = p;
    int32_t from = 0, to = 0;
    bool ok = number(from);
    // A single number is the range from itself to itself, so the marking loop below serves both
    // forms.
    to = from;
    if (ok && *p == '-') {
      ++p;
      ok = number(to) && from <= to;
    }
    // An item must end at a comma or at the end of the text. An empty one fails already in
    // number(), so "", "1,,2" and "1," are refused; so is a reversed range such as "5-2".
    if (!ok || (*p != ',' && *p != '\0')) {
      // The message quotes the whole item, from its start to the next comma, not just the spot
      // where reading stopped: "1,5-2x,7" reports '5-2x'.
      const char* end = std::strchr(item, ',');
      std::string bad(item, end ? static_cast<size_t>(end - item) : std::strlen(item));
      reason = "invalid entry list '" + std::string(text) + "': '" + bad +
               "' is no entry (0-434) or range of them (FIRST-LAST); see 'moxcv --help'";
      return false;
    }
    for (int32_t n = from; n <= to; ++n) picked[n] = true;
    if (*p == '\0') break;
    ++p;
  }
  entries.clear();
  for (int32_t n = 0; n <= kLastEntry; ++n)
    if (picked[n]) entries.push_back(n);
  return true;
}

// "'text'", built by appending (GCC 12 warns about a false overlap in
// chains of operator+ on temporaries).
static std::string quoted(const char* text) {
  std::string s = "'";
  s += text;
  s += '\'';
  return s;
}

// The parts are std::string, so literals and results of quoted() can stand together in one braced
// list.
static std::string joined(std::initializer_list<std::string> parts) {
  std::string s;
  for (const std::string& p : parts) s += p;
  return s;
}

// The argument of option argv[i], in any of its spellings: "-fARG", "-f ARG",
// "--format=ARG", "--format ARG" (i then moves past it). Null, with the
// reason, if it is missing.
static const char* option_argument(int argc, const char* const* argv, int& i, const char* needs, std::string& reason) {
  const char* a = argv[i];
  // The caller has checked that a[0] is '-' and a[1] is not the terminator, so a[2] can be read.
  if (a[1] != '-' && a[2] != '\0') return a + 2;
  // The a[1] test keeps this to long options. "--format=" yields an empty string, not null, and it
  // is left to the caller to refuse it.
  if (const char* equals = std::strchr(a, '='); a[1] == '-' && equals) return equals + 1;
  if (i + 1 >= argc) {
    reason = joined({"option ", quoted(a), " needs ", needs});
    return nullptr;
  }
  // i now stands on the argument, so the caller's ++i steps past it instead of reading it as an
  // option.
  return argv[++i];
}

// The options in front of the positional arguments; returns the index of
// the first positional one, or -1 with `reason` set.
static int parse_options(int argc, const char* const* argv, Options& options, std::string& reason) {
  // Index 0 is the program's name.
  int i = 1;
  for (; i < argc; ++i) {
    const char* a = argv[i];
    // A lone "-" is a positional argument and ends the options like any other word.
    if (a[0] != '-' || a[1] == '\0') break;
    if (!std::strcmp(a, "--")) return i + 1;
    if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
      // Parsing goes on after help or version, so a bad option later in the line still fails the
      // call.
      options.help = true;
    } else if (!std::strcmp(a, "-V") || !std::strcmp(a, "--version")) {
      options.version = true;
    } else if (!std::strcmp(a, "-o") || !std::strcmp(a, "--output")) {
      if (i + 1 >= argc) {
        reason = joined({"option ", quoted(a), " needs a directory; see 'moxcv --help'"});
        return -1;
      }
      options.output_dir = argv[++i];
    } else if (!std::strcmp(a, "-f") || !std::strcmp(a, "--format") || !std::strncmp(a, "--format=", 9) ||
               (a[1] == 'f' && a[2] != '\0')) {
      const char* format = option_argument(argc, argv, i, "a format: bmp, pic or png", reason);
      if (!format) return -1;
      // In any case, like the flag: PNG, Bmp.
      std::string lower = format;
      // Only ASCII letters are folded, without the locale. The error message below quotes the
      // user's own spelling.
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      if (lower != "bmp" && lower != "pic" && lower != "png") {
        reason = joined({"unknown format ", quoted(format), " (bmp, pic or png); see 'moxcv --help'"});
        return -1;
      }
      options.format = lower;
      continue;
    } else if (!std::strcmp(a, "-j") || !std::strcmp(a, "--jobs") || !std::strncmp(a, "--jobs=", 7) ||
               (a[1] == 'j' && a[2] != '\0')) {
      const char* count = option_argument(argc, argv, i, "a number of jobs, 1 to 64", reason);
      if (!count) return -1;
      int32_t jobs = 0;
      size_t digits = std::strspn(count, "0123456789");
      // The order of tests matters: atoi runs only once the text is known to be one or two digits,
      // so its result is in range. "08" is 8, while "0", "65", "4x" and "008" are refused.
      if (digits == 0 || count[digits] != '\0' || digits > 2 || (jobs = std::atoi(count)) < 1 || jobs > 64) {
        reason = joined({"invalid number of jobs ", quoted(count), " (1 to 64); see 'moxcv --help'"});
        return -1;
      }
      options.jobs = jobs;
      continue;
    } else if (!std::strcmp(a, "-e") || !std::strcmp(a, "--entries") || !std::strncmp(a, "--entries=", 10) ||
               (a[1] == 'e' && a[2] != '\0')) {
      const char* list = option_argument(argc, argv, i, "a list of entries, like 0-9,42", reason);
      // Whichever of the two calls fails has already set `reason`.
      if (!list || !parse_entry_list(list, options.entries, reason)) return -1;
      options.picked = true;
      continue;
    } else if (!std::strcmp(a, "-k") || !std::strcmp(a, "--keep-going")) {
      options.keep_going = true;
    } else if (!std::strcmp(a, "-v") || !std::strcmp(a, "--verbose")) {
      options.verbose = true;
    } else if (!std::strcmp(a, "-q") || !std::strcmp(a, "--quiet")) {
      options.quiet = true;
    } else if (!std::strcmp(a, "--full-range")) {
      options.full_range = true;
    } else if (!std::strcmp(a, "--png-smallest")) {
      options.png_smallest = true;
    } else if (!std::strncmp(a, "--output=", 9)) {
      options.output_dir = a + 9;
    } else if (a[1] == 'o' && a[2] != '\0') {
      options.output_dir = a + 2;  // -oDIR
    } else {
      reason = joined({"unknown option ", quoted(a), "; see 'moxcv --help'"});
      return -1;
    }
    // Checked after the chain so that all spellings share it: "-o" or "--output" followed by an
    // empty argument, and "--output=". `a` still points at the option, even where i has moved on
    // to its argument.
    if (options.output_dir.empty() && (a[1] == 'o' || !std::strncmp(a, "--output", 8))) {
      reason = joined({"option ", quoted(a), " needs a directory, not an empty name"});
      return -1;
    }
  }
  return i;
}

// The wording for the hint about an unlisted flag; it must agree with how parse_command_line
// derives pic and half from the flag's two characters.
static const char* flag_meaning(bool pic, int32_t half) {
  if (pic) return half ? "p1: PIC at half width" : "p0: PIC at full width";
  return half ? "b1: BMP at half width" : "b0: BMP at full width";
}

// The long options, which may be cut short, and whether each takes an
// argument (which may then be the next one).
struct LongOption {
  // Kept with its leading dashes, so it compares directly with what the user typed.
  const char* name;
  bool argument;
};
// Goes with the chain in parse_options, which does the actual reading. An option missing here
// could not be shortened, and its separate argument would not be carried along with it but looked
// at as the next option.
constexpr LongOption kLongOptions[] = {{"--help", false},       {"--version", false}, {"--output", true},
                                       {"--format", true},      {"--jobs", true},     {"--entries", true},
                                       {"--keep-going", false}, {"--verbose", false}, {"--quiet", false},
                                       {"--full-range", false}, {"--png-smallest", false}};

// The options in front of the positional arguments as getopt_long reads
// them. Short options run together are split apart: each that takes no
// argument comes off the front of its cluster ("-qk" is "-q" "-k", "-qj2"
// is "-q" "-j2"); one that takes an argument keeps the rest as it, or the
// next argument. A long option may be cut short as long as it stays
// unambiguous ("--out" is "--output"). `added` is how many arguments the
// splitting made; false, with the reason, for an ambiguous abbreviation.
static bool spell_out_options(int argc, const char* const* argv, std::vector<std::string>& out, int& added,
                              std::string& reason) {
  added = 0;
  int i = 0;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (i == 0) {
      out.push_back(a);
      continue;
    }
    // Stops where parse_options will stop. "--" and everything from here on is copied unchanged at
    // the end.
    if (a.size() < 2 || a[0] != '-' || a == "--") break;
    if (a[1] == '-') {
      const size_t equals = a.find('=');
      // Without '=', `equals` is npos and substr takes the whole argument.
      const std::string name = a.substr(0, equals);
      std::vector<const LongOption*> matches;
      for (const LongOption& option : kLongOptions)
        if (name == option.name) matches = {&option};
      // Prefixes count only if no name matches exactly. "--vers" finds --version alone; "--ver"
      // also fits --verbose and is ambiguous. The size test keeps the bare dashes of "--=x" from
      // matching the entire table.
      if (matches.empty())
        for (const LongOption& option : kLongOptions)
          if (name.size() > 2 && std::strncmp(option.name, name.c_str(), name.size()) == 0) matches.push_back(&option);
      if (matches.size() > 1) {
        std::string all;
        for (const LongOption* m : matches) all += (all.empty() ? "" : ", ") + std::string(m->name);
        reason = joined({"option ", quoted(name.c_str()), " is ambiguous (", all, "); see 'moxcv --help'"});
        return false;
      }
      // Puts the full name in and keeps any "=ARG": "--out=x" becomes "--output=x". With no match
      // the argument goes on as typed, and parse_options reports it as unknown.
      if (matches.size() == 1) a = matches[0]->name + (equals == std::string::npos ? "" : a.substr(equals));
      out.push_back(a);
      // The next argument travels with its option unexamined, so a value that begins with '-' is
      // neither split nor completed.
      if (matches.size() == 1 && matches[0]->argument && equals == std::string::npos && i + 1 < argc)
        out.push_back(argv[++i]);
      continue;
    }
    // "-qkj2" puts out "-q" and "-k" and leaves "-j2". The letters are the short options without
    // an argument; a new one must be added here to work inside a cluster. Each round makes one
    // more output string than there were arguments, hence `added`.
    while (a.size() > 2 && std::strchr("hVkvq", a[1])) {
      out.push_back(a.substr(0, 2));
      a.erase(1, 1);
      ++added;
    }
    out.push_back(a);
    // The letters are the short options that take an argument. At size 2 nothing is attached, so
    // the argument is the next one.
    if (a.size() == 2 && std::strchr("ofje", a[1]) && i + 1 < argc) out.push_back(argv[++i]);
  }
  for (; i < argc; ++i) out.push_back(argv[i]);
  return true;
}

// Returns usage for bad options or missing arguments, not_exist for a NO that names no entry, and
// none otherwise. Hints can be present in any of these cases, so they are worth showing after
// success too.
Failure parse_command_line(int argc, const char* const* argv, Options& options, std::string& reason) {
  options = Options{};
  reason.clear();
  int added = 0;
  std::vector<std::string> split;
  if (!spell_out_options(argc, argv, split, added, reason)) return Failure::usage;
  std::vector<const char*> split_argv;
  // The pointers are taken only once `split` is complete, since growing the vector could move the
  // strings; `split` must stay unchanged while they are in use.
  for (const std::string& s : split) split_argv.push_back(s.c_str());
  int first = parse_options(static_cast<int>(split_argv.size()), split_argv.data(), options, reason);
  if (first < 0) return Failure::usage;
  // Comes before the count of positional arguments, so "moxcv -h" needs no DRIVE. The drive and
  // entry fields are not filled in on this path.
  if (options.help || options.version) return Failure::none;
  // The positional arguments, which splitting leaves as they are.
  first -= added;
  // For "moxcv -qk d 42" the split form has "d" at index 3; less the one added string that is
  // argv[2].
  const char* const* arg = argv + first;
  int count = argc - first;
  if (count < (options.picked ? 1 : 2)) {
    if (count == 0)
      options.hints.push_back(options.picked ? "missing DRIVE: moxcv -e LIST DRIVE [FLAG]"
                                             : "missing DRIVE and NO: moxcv DRIVE NO [FLAG], as in moxcv d 42");
    else
      options.hints.push_back("missing NO after DRIVE: an entry number, 0 to 434, or '*' for all");
    reason = "see 'moxcv --help'";
    return Failure::usage;
  }
  options.drive_arg = arg[0];
  if (arg[0][0] != '\0') options.drive.assign(1, arg[0][0]);

  // With -e the entries are picked already: DRIVE [FLAG].
  const char* no = options.picked ? "" : arg[1];
  if (options.picked) {
    // The list is ascending, so these are its smallest and largest numbers; entries between them
    // may be absent, and options.entries remains the exact selection.
    options.first = options.entries.front();
    options.last = options.entries.back();
    // Shifts the view by one so that arg[2] is FLAG and `count` fits in both forms. With "-e 0-9 d
    // p0", count goes from 2 to 3, arg[1] is "d" and arg[2] is "p0". arg[0] is not DRIVE any more,
    // which is why that was read above.
    --arg;
    ++count;
  } else if (no[0] == '*') {
    options.first = 0;
    options.last = kLastEntry;
  } else {
    int32_t n = 0;
    // No number, a negative one, or one past 32 bits: no such entry.
    if (!parse_decimal(no, n) || n < 0 || n > kLastEntry) {
      reason = joined({quoted(no), " is not an entry number (0-434, or '*' for all)"});
      std::error_code ec;
      // The error_code overload does not throw; if the lookup fails, the extra advice is simply
      // left out.
      if (no[0] != '\0' && std::filesystem::exists(no, ec))
        reason += "; it names a file, so the shell has probably expanded an unquoted *: write '*' in quotes";
      return Failure::not_exist;
    }
    options.first = options.last = n;
    // Read as "%d" reads it: say so where that dropped something.
    const char* p = no;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    if (*p == '+' || *p == '-') ++p;
    p += std::strspn(p, "0123456789");
    if (*p != '\0') options.hints.push_back(joined({"entry ", quoted(no), " read as ", std::to_string(n)}));
  }
  // Without -e the list is filled from the range, so options.entries holds the selection in both
  // forms.
  if (!options.picked)
    for (int32_t n = options.first; n <= options.last; ++n) options.entries.push_back(n);

  if (count > 2) {
    const char* flag = arg[2];
    // Two characters decide, and any text is accepted: "png" begins with 'p' and has no '1'
    // second, so it means PIC at full width, and the hint below says so. The test for an empty
    // flag comes before flag[1] is read.
    options.pic = flag[0] == 'p';
    options.half = flag[0] != '\0' && flag[1] == '1';
    bool listed = !std::strcmp(flag, "b0") || !std::strcmp(flag, "b1") || !std::strcmp(flag, "p0") ||
                  !std::strcmp(flag, "p1") || flag[0] == '\0';
    // No hint when -f is given, since the format then no longer comes from the flag.
    if (!listed && options.format.empty())
      options.hints.push_back(joined({"flag ", quoted(flag), " read as ", flag_meaning(options.pic, options.half)}));
    if (options.picked && (flag[0] == '*' || (flag[0] >= '0' && flag[0] <= '9')))
      options.hints.push_back("with -e, the entry number is left out: moxcv -e LIST DRIVE [FLAG]");
  }
  // -f picks the writer; the flag's second character still picks the width.
  if (!options.format.empty()) {
    // "bmp" leaves both false, so BMP is the case where neither is set. This must follow the
    // flag's reading, whose choice of pic it overrides.
    options.pic = options.format == "pic";
    options.png = options.format == "png";
  }
  // Starts at FLAG's place: in "moxcv d 42 -q" the "-q" is taken as the flag, and this hint tells
  // the user why it did not act as an option. One hint is enough, so the loop ends at the first.
  for (int k = 2; k < count; ++k)
    if (arg[k][0] == '-' && arg[k][1] != '\0') {
      options.hints.push_back(joined({"options go in front of DRIVE: ", quoted(arg[k]), " after ",
                                      options.picked ? "DRIVE" : "the entry number", " was not read as one"}));
      break;
    }
  if (count > 3) {
    std::string ignored = "arguments after the third are ignored:";
    for (int k = 3; k < count; ++k) {
      ignored += ' ';
      ignored += quoted(arg[k]);
    }
    options.hints.push_back(ignored);
  }
  return Failure::none;
}

// For callers that need no reason text; options.hints is still filled.
Failure parse_command_line(int argc, const char* const* argv, Options& options) {
  std::string reason;
  return parse_command_line(argc, argv, options, reason);
}

// One string literal, so the pointer stays valid for the whole run. Its limits, such as entry 434
// and the default of 8 jobs, are typed in by hand, as are those in the error messages, and have to
// be changed together with the code.
const char* help_text() {
  return R"(Usage: moxcv [OPTION]... DRIVE NO [FLAG]
  or:  moxcv [OPTION]... -e LIST DRIVE [FLAG]
Converts the pictures of the archive \mox\pic.pak on DRIVE into mox000.bmp to
mox434.bmp (or .pic or .png) files.

  DRIVE  the drive letter of the disc: only its first character counts, so
         d, d: and d:\anything all mean d:\mox\pic.pak. When that finds no
         archive, DRIVE may be a path: the archive file itself, a directory
         holding pic.pak, or one holding mox/pic.pak (any case).
  NO     an entry number, 0 to 434, or '*' for all of them. Quote the star:
         unquoted, the shell replaces it with the names of files.
  FLAG   b0  24-bit BMP (the default)     b1  BMP at half width
         p0  X68000 PIC, 15-bit colour    p1  PIC at half width

Options, in front of DRIVE:
  -f, --format FORMAT  bmp, pic or png: the writer, in place of the flag's
                    first character (its second still picks half width)
  -j, --jobs N      convert N entries at once (default: one per processor,
                    up to 8); files appear, the countdown runs, and a
                    failure or an interrupt ends the run, as with -j 1
  -o, --output DIR  write the files into DIR (made, with its parents, if
                    missing) instead of the current directory
  -e, --entries LIST  convert the entries LIST names, in ascending order,
                    each once: numbers and ranges, as in 0-9,42,400-434
                    (NO is then left out)
  -k, --keep-going  an entry that fails is said on standard error with
                    its reason and the run goes on; a last line names the
                    entries that failed (exit status 1 if any did)
  -q, --quiet       no countdown
      --full-range  BMP and PNG channel bytes as (c << 3) | (c >> 2), white
                    255 as X68000 PIC viewers show it, not c x 8 (white
                    248); PIC files are the same either way
      --png-smallest  the smallest PNG files moxcv can make, the same
                    pixels, several times slower (2 to 5% smaller on
                    drawings and photographs, less on noise)
  -v, --verbose     a line on standard error for each file written (its
                    name and size), and a summary at the end
  -h, --help        show this help and exit
  -V, --version     show the version and exit
  --                end the options

Drive letters on Linux and macOS: MOXCV_DRIVE_D=/media/cdrom names drive D
(and then only that place is looked at for drive D); otherwise Wine's
$WINEPREFIX/dosdevices/d: and WSL's /mnt/d are tried.

While it works, moxcv counts down the entries left and ends with
"completed.". A file that exists is replaced only once its new picture is
complete, but for one that must be rewritten in place to keep what "wb"
keeps (its other hard links, its owner), which a failed write can leave
incomplete. Exit status: 0 after "completed.", 1 after any failure (its
message on standard output, the reason on standard error).

Examples:
  moxcv d 42                      mox042.bmp from drive D
  moxcv -o pictures /media/cdrom '*' p1
                                  every picture, as half-width PIC files, into
                                  pictures/, from a disc mounted there
  moxcv -f png d '*' b1           every picture as a half-width PNG file
  moxcv -k -e 10-19,42 d p0       entries 10 to 19 and 42 as PIC files, past
                                  any that cannot be converted
)";
}

}  // namespace moxcv
