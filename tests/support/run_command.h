// Runs a program as a user would: its own process, a working directory,
// extra environment, and optionally a file size limit. Captures standard
// output and standard error separately.
#pragma once

#include <string>
#include <vector>

struct CommandResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  long max_rss_kb = 0;  // the command's peak resident memory (not measured when it is killed)
};

struct CommandOptions {
  std::string cwd;
  std::vector<std::string> env;  // NAME=value, added to a clean environment
  long file_size_limit = -1;     // bytes (RLIMIT_FSIZE); SIGXFSZ left at its default
  bool unprivileged = false;     // when run as root: run as nobody, so permissions count
  int kill_after_ms = -1;        // >= 0: send kill_signal after this long
  int kill_signal = 15;
  std::string kill_when_exists;  // not empty: send kill_signal once this path exists
  std::string stdout_path;       // not empty: standard output goes there ("-": closed)
  std::vector<int> ignored_signals;  // ignored when the command starts (as nohup does)
  std::vector<int> closed_descriptors;  // closed when the command starts (0, 1 or 2)
  int umask = -1;                    // >= 0: the command's umask
  // A command still running after this long hangs (none of the tests'
  // commands takes a minute, even under the sanitizers): it is killed (status
  // 128 + SIGKILL) and a line on its standard error says so.
  int time_limit_s = 300;
};

CommandResult run_command(const std::vector<std::string>& argv, const CommandOptions& options);

// The moxcv binary under test, run with MOXCV_DRIVE_D pointing at drive_root.
CommandResult run_moxcv(const std::vector<std::string>& args, const std::string& cwd, const std::string& drive_root,
                        long file_size_limit = -1, bool unprivileged = false);
