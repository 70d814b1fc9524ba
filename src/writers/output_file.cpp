#include "writers/output_file.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace moxcv {

// The one piece of process-wide state: the name of the temporary file open
// right now, for output_remove_unfinished() to remove when a signal stops
// the run. Output names are short and fixed, so a small buffer holds them.
static char unfinished_name[64];
static volatile std::sig_atomic_t unfinished = 0;

static void note_unfinished(const std::string& temp_name) {
  unfinished = 0;
  if (temp_name.size() >= sizeof unfinished_name) return;
  std::memcpy(unfinished_name, temp_name.c_str(), temp_name.size() + 1);
  unfinished = 1;
}

void output_remove_unfinished() {
  if (unfinished) {
#ifdef _WIN32
    _unlink(unfinished_name);
#else
    unlink(unfinished_name);
#endif
  }
}

// May the final name be replaced? Not if it is a directory, nor a file that
// opening for writing would refuse (read-only): those fail as a plain
// create would. A missing name or a symbolic link is fine.
static bool replaceable(const std::string& name) {
#ifdef _WIN32
  DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
  return !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
#else
  struct stat st;
  if (lstat(name.c_str(), &st) != 0) return true;
  if (S_ISLNK(st.st_mode)) return true;
  if (S_ISDIR(st.st_mode)) return false;
  return access(name.c_str(), W_OK) == 0;
#endif
}

// Creates a new file, failing if the name exists in any form, so that a
// link planted at the temporary name is never followed.
static std::FILE* create_exclusive(const std::string& name) {
#ifdef _WIN32
  int fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* file = _fdopen(fd, "wb");
  if (!file) _close(fd);
#else
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (!file) close(fd);
#endif
  return file;
}

static bool replace_file(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

Failure output_create(OutputFile& out, const std::string& name) {
  out.name = name;
  out.temp_name = name + ".tmp";
  out.sink = ByteSink{};
  if (!replaceable(name)) return Failure::file_create;
  // Noted before the file exists, so that no moment is left in which a
  // signal could find a file it does not know of.
  note_unfinished(out.temp_name);
  std::FILE* file = create_exclusive(out.temp_name);
  if (!file) {
    // A temporary file left by an interrupted run: remove it (a link is
    // removed, not followed) and try once more.
    std::remove(out.temp_name.c_str());
    file = create_exclusive(out.temp_name);
  }
  if (!file) {
    unfinished = 0;
    return Failure::file_create;
  }
  out.sink.file = file;
  return Failure::none;
}

Failure output_commit(OutputFile& out) {
  bool ok = sink_flush(out.sink);
  if (std::fclose(out.sink.file) != 0) ok = false;
  out.sink.file = nullptr;
  if (ok) ok = replace_file(out.temp_name, out.name);
  unfinished = 0;
  if (!ok) {
    std::remove(out.temp_name.c_str());
    return Failure::file_write;
  }
  return Failure::none;
}

void output_discard(OutputFile& out) {
  if (out.sink.file) std::fclose(out.sink.file);
  out.sink.file = nullptr;
  std::remove(out.temp_name.c_str());
  unfinished = 0;
}

}  // namespace moxcv
