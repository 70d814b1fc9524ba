/*
 * Ends a failed run in words: the fixed message goes to one stream and the cause to the other, and
 * a failed archive search is turned into such a cause.
 */
#include "driver/report.h"

#include "writers/unfinished_file.h"

namespace moxcv {

int report_failure(std::FILE* out, std::FILE* err, Failure failure, const std::string& subject, const char* reason) {
  if (failure == Failure::interrupted) unfinished_exit_interrupted();
  put_failure(out, failure, subject.c_str());
  // Flushed first, so that the message comes before the reason where both streams reach one
  // terminal.
  std::fflush(out);
  std::fputs("moxcv: ", err);
  std::fputs(reason && *reason ? reason : failure == Failure::no_memory ? "memory ran out" : "failed", err);
  std::fputs("\n", err);
  return 1;
}

void lookup_reason(const ArchiveLookup& lookup, Reason* why) {
  if (lookup.error) {
    set_reason(why, "cannot open %s: %s", lookup.failed.c_str(), os_error_text(lookup.error));
    return;
  }
  std::string places;
  for (size_t i = 0; i < lookup.tried.size(); ++i) places += (i ? ", " : "") + lookup.tried[i];
  // With nothing tried, the line names the drive as it was shown.
  if (places.empty()) places = lookup.shown.empty() ? "an empty drive" : lookup.shown;
  if (lookup.unmapped)
    set_reason(why, "no archive at %s; set MOXCV_DRIVE_%c to the folder of the disc to map drive %c", places.c_str(),
               lookup.unmapped, lookup.unmapped);
  else
    set_reason(why, "no archive at %s", places.c_str());
}

}  // namespace moxcv
