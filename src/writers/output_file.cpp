#include "writers/output_file.h"

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "writers/unfinished_file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace moxcv {

// The directory part of a path, with its separator ("" for a bare name).
static size_t directory_length(const std::string& name) {
#ifdef _WIN32
  size_t slash = name.find_last_of("/\\:");
#else
  size_t slash = name.find_last_of('/');
#endif
  return slash == std::string::npos ? 0 : slash + 1;
}

// Six letters or digits that another run, or the same run a moment later,
// will not draw: the clock, the process and the attempt, mixed.
static void random_part(char* out, uint64_t salt) {
  uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^ salt * 0x9E3779B97F4A7C15u;
#ifdef _WIN32
  x ^= static_cast<uint64_t>(GetCurrentProcessId()) << 40;
#else
  x ^= static_cast<uint64_t>(getpid()) << 40;
#endif
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  x ^= x >> 31;
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int i = 0; i < 6; ++i, x /= 36) out[i] = kChars[x % 36];
}

// ".mox042.bmp.k3x9q2.tmp" beside "mox042.bmp".
static void make_temp_name(const std::string& name, std::string& temp, uint64_t salt) {
  size_t dir = directory_length(name);
  char random[7] = {};
  random_part(random, salt);
  temp.assign(name, 0, dir);
  temp += '.';
  temp.append(name, dir, std::string::npos);
  temp += '.';
  temp += random;
  temp += ".tmp";
}

// The temporary name for this attempt; false if memory ran out.
static bool next_temp_name(OutputFile& out, uint64_t attempt) {
  try {
    make_temp_name(out.name, out.temp_name, attempt ^ reinterpret_cast<uintptr_t>(&out));
  } catch (...) {
    out.temp_name.clear();
    return false;
  }
  return true;
}

// Notes what failed, for output_reason.
static void note_failure(OutputFile& out, const char* step, const std::string& path, int error) {
  out.step = step;
  out.error = error;
  try {
    out.error_path = path;
  } catch (...) {
    out.error_path.clear();
  }
}

void output_reason(const OutputFile& out, Reason* reason) {
#ifdef _WIN32
  char text[256] = "";
  if (out.system_error) {
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(out.error), 0,
                   text, sizeof text, nullptr);
    for (char* p = text; *p; ++p)
      if (*p == '\r' || *p == '\n') *p = '\0';
  }
  const char* error = out.system_error ? text : os_error_text(out.error);
#else
  const char* error = os_error_text(out.error);
#endif
  if (out.sink.no_memory)
    set_reason(reason, "no memory to write %s", out.name.c_str());
  else
    set_reason(reason, "cannot %s %s: %s", out.step, out.error_path.c_str(), error);
}

// Forgets the last file and takes the name; false if memory ran out.
static bool start(OutputFile& out, const std::string& name) {
  out.temp_name.clear();
  out.sink.fd = -1;
  out.sink.pending = 0;
  out.sink.failed = out.sink.no_memory = out.sink.interrupted = false;
  out.sink.error = 0;
  out.sink.written = 0;
  out.error = 0;
  out.replaces = false;
  out.mode = 0;
  out.uid = out.gid = -1;
  out.step = "";
  out.system_error = false;
  out.left_links = false;
  try {
    out.name = name;
  } catch (...) {
    return false;
  }
  return sink_reserve(out.sink);
}

#ifndef _WIN32

// Can the old file be replaced by a rename without losing what "wb" keeps?
// Not if other names link to it, nor where the directory forbids it.
static bool must_rewrite_in_place(const std::string& name, const struct stat& st, bool whole_only) {
  if (st.st_nlink > 1 && !whole_only) return true;
  size_t dir_len = directory_length(name);
  std::string dir = dir_len ? name.substr(0, dir_len) : std::string(".");
  struct stat ds;
  if (stat(dir.c_str(), &ds) != 0) return true;
  if (access(dir.c_str(), W_OK | X_OK) != 0) return true;
  uid_t me = geteuid();
  return (ds.st_mode & S_ISVTX) && me != 0 && st.st_uid != me && ds.st_uid != me;
}

static Failure create_failure(OutputFile& out, int error, const std::string& path) {
  note_failure(out, "create", path, error);
  return error == ENOMEM ? Failure::no_memory : Failure::file_create;
}

// The step of a file that output_create_ahead leaves for later.
static const char kInPlace[] = "rewrite in place";

// Opens the old file to be written over, as "wb" would, once no other run
// is writing it: truncated only after the lock is had.
static Failure open_in_place(OutputFile& out, const std::string& name, bool may_rewrite_in_place) {
  if (out.whole_only) {
    note_failure(out, "make a new file beside", name, EACCES);
    return Failure::file_create;
  }
  if (!may_rewrite_in_place) {
    out.step = kInPlace;
    return Failure::file_create;
  }
  int fd = open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return create_failure(out, errno, name);
  int locked;
  while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  // (A file system without locks is written unlocked, as "wb" would.)
  if ((locked != 0 && errno != ENOLCK && errno != EOPNOTSUPP) || ftruncate(fd, 0) != 0) {
    int error = errno;
    close(fd);
    return create_failure(out, error, name);
  }
  out.sink.fd = fd;
  return Failure::none;
}

static void remove_temp(OutputFile& out) {
  const SignalMask mask = unfinished_block();
  unfinished_release(out.slot);
  unlink(out.temp_name.c_str());
  unfinished_clear(out.slot);
  unfinished_unblock(mask);
  out.temp_name.clear();
}

// Gives a new file that replaces one the old file's owner and group, before
// anything is written to it; false where the process may not.
static bool take_owner(OutputFile& out) {
  if (!out.replaces) return true;
  if (static_cast<long long>(geteuid()) == out.uid && static_cast<long long>(getegid()) == out.gid) return true;
  return fchown(out.sink.fd, static_cast<uid_t>(out.uid), static_cast<gid_t>(out.gid)) == 0;
}

static Failure create(OutputFile& out, const std::string& name, bool may_rewrite_in_place) {
  const int slot = out.slot;
  if (!start(out, name)) return Failure::no_memory;
  out.slot = slot;

  struct stat st;
  bool linked = false;
  if (lstat(name.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return create_failure(out, EISDIR, name);
    if (S_ISREG(st.st_mode)) {
      // "wb" would refuse a file it may not write.
      if (access(name.c_str(), W_OK) != 0) return create_failure(out, errno, name);
      bool in_place;
      try {
        in_place = must_rewrite_in_place(name, st, out.whole_only);
      } catch (...) {
        return Failure::no_memory;
      }
      if (in_place) return open_in_place(out, name, may_rewrite_in_place);
      out.replaces = true;
      out.mode = st.st_mode & 07777;
      out.uid = st.st_uid;
      out.gid = st.st_gid;
      linked = st.st_nlink > 1;
    }
  } else if (errno != ENOENT) {
    return create_failure(out, errno, name);
  }

  // No more permissions than the old file has (the exact mode is set before
  // the rename); a new file gets what "wb" would give it.
  const mode_t create_mode = out.replaces ? static_cast<mode_t>(out.mode & 0777) : 0666;
  // A fresh name each attempt: a name that exists belongs to someone else
  // and is left alone.
  for (uint64_t attempt = 0; attempt < 100; ++attempt) {
    if (!next_temp_name(out, attempt)) return Failure::no_memory;
    // Created and noted as one step for the interrupt handler.
    const SignalMask mask = unfinished_block();
    int fd = -1, error = ENAMETOOLONG;
    if (unfinished_set(out.temp_name.c_str(), out.slot)) {
      fd = open(out.temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
      error = errno;
      unfinished_created(fd >= 0, out.slot);
    }
    unfinished_unblock(mask);
    if (fd >= 0) {
      out.sink.fd = fd;
      if (!take_owner(out)) {
        if (out.whole_only) {
          // Never left half-written, an archive keeps what it can: the group.
          (void)!fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(out.gid));
        } else {
          // "wb" keeps the owner and group, which a new file cannot have here.
          close(fd);
          out.sink.fd = -1;
          remove_temp(out);
          out.replaces = false;
          return open_in_place(out, name, may_rewrite_in_place);
        }
      }
      out.left_links = out.whole_only && linked;
      return Failure::none;
    }
    if (error != EEXIST) {
      Failure f = create_failure(out, error, name);
      out.temp_name.clear();
      return f;
    }
  }
  out.temp_name.clear();
  return create_failure(out, EEXIST, name);
}

Failure output_create(OutputFile& out, const std::string& name) { return create(out, name, true); }

Failure output_create_ahead(OutputFile& out, const std::string& name, bool& later) {
  Failure f = create(out, name, false);
  later = f == Failure::file_create && (out.error == ENOENT || out.step == kInPlace);
  return f;
}

// Flushes, sets the mode of a replacing file, and closes.
static bool finish(OutputFile& out) {
  bool ok = sink_flush(out.sink);
  // Reasons name the file asked for, never the hidden temporary one.
  const std::string& written = out.name;
  if (!ok) note_failure(out, "write", written, out.sink.error);
  if (ok && out.replaces && !out.temp_name.empty()) {
    // The old file's exact mode (the umask may have taken bits off, and
    // chown clears the set-id bits).
    if (fchmod(out.sink.fd, static_cast<mode_t>(out.mode)) != 0) {
      ok = false;
      note_failure(out, "set the mode of", written, errno);
    }
  }
  if (close(out.sink.fd) != 0 && ok) {
    ok = false;
    note_failure(out, "close", written, errno);
  }
  out.sink.fd = -1;
  return ok;
}

static Failure write_failure(OutputFile& out) {
  remove_temp(out);
  return out.sink.no_memory ? Failure::no_memory : Failure::file_write;
}

Failure output_rename(OutputFile& out) {
  const SignalMask mask = unfinished_block();
  unfinished_release(out.slot);
  bool ok = std::rename(out.temp_name.c_str(), out.name.c_str()) == 0;
  if (ok) {
    unfinished_clear(out.slot);
    out.temp_name.clear();
  } else {
    unfinished_created(true, out.slot);  // still there, still ours
    note_failure(out, "put in place the new", out.name, errno);
  }
  unfinished_unblock(mask);
  return ok ? Failure::none : write_failure(out);
}

Failure output_finish(OutputFile& out) { return finish(out) ? Failure::none : write_failure(out); }

Failure output_commit(OutputFile& out) {
  bool ok = finish(out);
  if (out.temp_name.empty()) {  // rewritten in place
    if (out.sink.interrupted) return Failure::interrupted;
    return ok ? Failure::none : Failure::file_write;
  }
  if (ok && unfinished_interrupted()) out.sink.interrupted = true;
  if (out.sink.interrupted) {
    remove_temp(out);
    return Failure::interrupted;
  }
  return ok ? output_rename(out) : write_failure(out);
}

void output_discard(OutputFile& out) {
  if (out.sink.fd >= 0) close(out.sink.fd);
  out.sink.fd = -1;
  if (!out.temp_name.empty()) remove_temp(out);
}

#else  // _WIN32

static Failure create_failure(OutputFile& out, DWORD error, const std::string& path) {
  note_failure(out, "create", path, static_cast<int>(error));
  out.system_error = true;
  return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY ? Failure::no_memory : Failure::file_create;
}

Failure output_create(OutputFile& out, const std::string& name) {
  if (!start(out, name)) return Failure::no_memory;

  DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // "wb" refuses a directory and a read-only file, and a file that
    // another program holds open without sharing it for writing.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return create_failure(out, ERROR_DIRECTORY, name);
    if (attributes & FILE_ATTRIBUTE_READONLY) return create_failure(out, ERROR_ACCESS_DENIED, name);
    HANDLE probe = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return create_failure(out, GetLastError(), name);
    CloseHandle(probe);
  }

  for (uint64_t attempt = 0; attempt < 100; ++attempt) {
    if (!next_temp_name(out, attempt)) return Failure::no_memory;
    if (!unfinished_set(out.temp_name.c_str())) return create_failure(out, ERROR_FILENAME_EXCED_RANGE, name);
    // Shared for deletion, so that nothing but this run's own handle stands
    // in the way of removing it.
    HANDLE h = CreateFileA(out.temp_name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    unfinished_created(h != INVALID_HANDLE_VALUE);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      Failure f = create_failure(out, error, name);
      out.temp_name.clear();
      return f;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      CloseHandle(h);
      DeleteFileA(out.temp_name.c_str());
      unfinished_clear();
      out.temp_name.clear();
      return create_failure(out, ERROR_NOT_ENOUGH_MEMORY, name);
    }
    out.sink.fd = fd;
    return Failure::none;
  }
  out.temp_name.clear();
  return create_failure(out, ERROR_FILE_EXISTS, name);
}

static void remove_temp(OutputFile& out) {
  DeleteFileA(out.temp_name.c_str());
  unfinished_clear();
  out.temp_name.clear();
}

Failure output_commit(OutputFile& out) {
  bool ok = sink_flush(out.sink);
  if (!ok) note_failure(out, "write", out.name, out.sink.error);
  if (_close(out.sink.fd) != 0 && ok) {
    ok = false;
    note_failure(out, "close", out.name, errno);
  }
  out.sink.fd = -1;
  if (ok && unfinished_interrupted()) out.sink.interrupted = true;
  if (out.sink.interrupted) {
    remove_temp(out);
    return Failure::interrupted;
  }
  if (ok && MoveFileExA(out.temp_name.c_str(), out.name.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
    ok = false;
    note_failure(out, "put in place the new", out.name, static_cast<int>(GetLastError()));
    out.system_error = true;
  }
  if (!ok) {
    remove_temp(out);
    return out.sink.no_memory ? Failure::no_memory : Failure::file_write;
  }
  unfinished_clear();
  out.temp_name.clear();
  return Failure::none;
}

void output_discard(OutputFile& out) {
  if (out.sink.fd >= 0) _close(out.sink.fd);
  out.sink.fd = -1;
  if (!out.temp_name.empty()) remove_temp(out);
}

#endif

}  // namespace moxcv
