// Saying how a run failed: the command's own message on standard output
// and, on standard error, one line with the reason.
#pragma once

#include <cstdio>
#include <string>

#include "driver/drive_path.h"
#include "failure.h"

namespace moxcv {

// Prints the failure's message (subject filling its brackets) and
// "moxcv: <reason>"; returns the exit status, 1. An interrupt ends the
// process here instead, as the signal would have.
int report_failure(std::FILE* out, std::FILE* err, Failure failure, const std::string& subject, const char* reason);

// "no archive at A, B", or why the one found would not open.
void lookup_reason(const ArchiveLookup& lookup, Reason* why);

}  // namespace moxcv
