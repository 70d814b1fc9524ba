#include "failure.h"

namespace moxcv {

std::string failure_message(Failure failure, const std::string& subject) {
  switch (failure) {
    case Failure::none: return "";
    case Failure::usage: return "moxcv [drive] [no] [flag]\n  no:0-434  flag:b0|b1|p0|p1\n";
    case Failure::not_exist: return "not exist.\n";
    case Failure::no_memory: return "insufficient memory!\n";
    case Failure::file_open: return "file open error.[" + subject + "]\n";
    case Failure::file_read: return "file read error.[" + subject + "]\n";
    // "errror" is the command's own spelling, kept for anyone matching on it.
    case Failure::file_create: return "file create errror.[" + subject + "]\n";
    case Failure::file_write: return "file write error.[" + subject + "]\n";
  }
  return "";
}

}  // namespace moxcv
