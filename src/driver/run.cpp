/*
 * Carries one command from its arguments to its exit status. The outer function owns the options,
 * converter, archive and state, and settles help, version and bad calls itself. A real conversion
 * goes to the inner one, which opens and attaches the archive, hands the entries to the sequencer
 * and prints the closing lines. Because ownership stays outside, one cleanup at the end serves
 * success, failure and a caught exception alike.
 */
#include "driver/run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>

#include "driver/conversion.h"
#include "driver/drive_path.h"
#include "driver/sequencer.h"
#include "driver/report.h"
#include "writers/unfinished_file.h"

namespace moxcv {

// The run proper; memory running out anywhere in it comes back as an
// exception that run_moxcv turns into the message.
static int run(const Options& options, Converter& own, ArchiveFile& archive, RunState& state, std::FILE* out,
               std::FILE* err) {
  ArchiveLookup lookup;
  int fd = -1;
  if (Failure f = open_archive(options.drive_arg, lookup, fd); f != Failure::none) {
    if (f == Failure::file_open) lookup_reason(lookup, &state.why);
    return report_failure(out, err, f, lookup.shown, state.why.text);
  }
  const std::string& path = lookup.shown;
  if (!archive_attach(archive, fd)) {
    set_reason(&state.why, "cannot read %s: %s", path.c_str(), os_error_text(errno));
    return report_failure(out, err, Failure::file_read, path, state.why.text);
  }

  std::string output_name;
  // The 16 extra characters cover a separator and a name such as mox042.bmp, so adding it need not
  // grow the string.
  output_name.reserve(options.output_dir.size() + 16);
  const int32_t count = static_cast<int32_t>(options.entries.size());
  // Never more jobs than entries: 8 asked for 3 entries gives 3, and a single entry gives 1, which
  // starts no workers.
  const int32_t jobs = std::min(options.jobs > 0 ? options.jobs : default_jobs(), count);
  const auto start = std::chrono::steady_clock::now();
  if (Failure f = convert_entries(archive, options, own, state, jobs, out, err, path, output_name); f != Failure::none)
    return report_failure(out, err, f, f == Failure::file_read ? path : output_name, state.why.text);
  if (options.verbose) {
    char a[32];
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(err, "moxcv: %llu file%s, %s bytes, %s%s, in %.2f s\n", static_cast<unsigned long long>(state.files),
                 state.files == 1 ? "" : "s", with_commas(state.bytes, a),
                 options.output_dir.empty() ? "in the current directory" : "into ", options.output_dir.c_str(), seconds);
  }
  // Entries can have failed although the call above returned none: with keep_going they are only
  // collected here.
  if (!state.failed.empty()) {
    // A run that kept going: the countdown's line ends, and what failed is
    // said once more, all together.
    if (!options.quiet) std::fputc('\n', out);
    std::fflush(out);
    std::string which;
    // At most 20 numbers are listed; 25 failures show the first 20 and then ", ...".
    for (size_t i = 0; i < state.failed.size() && i < 20; ++i) which += (i ? ", " : "") + std::to_string(state.failed[i]);
    if (state.failed.size() > 20) which += ", ...";
    std::fprintf(err, "moxcv: %zu of %d entr%s failed: %s\n", state.failed.size(), count, count == 1 ? "y" : "ies",
                 which.c_str());
    return 1;
  }
  // The countdown ends in a carriage return, so a newline must come first or "completed." would
  // overwrite it; a quiet run has no countdown.
  std::fputs(options.quiet ? "completed.\n" : "\ncompleted.\n", out);
  std::fflush(out);
  return 0;
}

int run_moxcv(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  Options options;
  Converter own;
  ArchiveFile archive;
  RunState state;
  int status = 1;
  try {
    std::string reason;
    Failure f = parse_command_line(argc, argv, options, reason);
    for (const std::string& hint : options.hints) std::fprintf(err, "moxcv: %s\n", hint.c_str());
    if (f != Failure::none) {
      status = report_failure(out, err, f, "", reason.c_str());
    } else if (options.help) {
      std::fputs(help_text(), out);
      status = 0;
    } else if (options.version) {
      std::fputs("moxcv " MOXCV_VERSION "\n", out);
      status = 0;
    } else if (own.picture.reset(new (std::nothrow) Picture), !own.picture) {
      status = report_failure(out, err, Failure::no_memory, "", "no memory for the picture buffer");
    } else {
      status = run(options, own, archive, state, out, err);
    }
  } catch (...) {
    // Only memory can run out here: no other exception is thrown.
    run_state_free(state);
    status = report_failure(out, err, Failure::no_memory, "", "memory ran out");
  }
  // After an exception this is the second call on the same state, so freeing must stay harmless
  // when repeated.
  run_state_free(state);
  archive_close(archive);
  return status;
}

}  // namespace moxcv
