#include "run_command.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static std::string slurp(int fd) {
  std::string s;
  char buf[4096];
  ssize_t got;
  while ((got = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(got));
  return s;
}

// Waits for the child; kills it if it has not ended within the time given
// and reports that. Where pidfd_open is missing, waits without a limit.
static bool wait_within(pid_t pid, int& status, int seconds) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool ended = true;
  if (fd >= 0) {
    struct pollfd p = {fd, POLLIN, 0};
    int ready;
    while ((ready = poll(&p, 1, seconds * 1000)) < 0 && errno == EINTR) {
    }
    ended = ready != 0;
    close(fd);
    if (!ended) kill(pid, SIGKILL);
  }
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return ended;
}

CommandResult run_command(const std::vector<std::string>& argv, const CommandOptions& options) {
  CommandResult result;
  char out_name[] = "/tmp/moxcv-out-XXXXXX";
  char err_name[] = "/tmp/moxcv-err-XXXXXX";
  char rss_file[] = "/tmp/moxcv-rss-XXXXXX";
  int out_fd = mkstemp(out_name), err_fd = mkstemp(err_name), rss_fd = mkstemp(rss_file);
  unlink(out_name);
  unlink(err_name);
  fchmod(rss_fd, 0666);  // written by the command's user, maybe nobody
  close(rss_fd);
  const std::string rss_name = rss_file;

  // Everything the child needs is made here, before the fork: tests run
  // commands from several threads at once, and a child of a threaded
  // process may only make async-signal-safe calls until it execs (a lock
  // another thread held at the fork, such as the allocator's, stays held
  // in the child for ever).
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=/nonexistent"};
  // Sanitizer builds report through these; keep them.
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  env.insert(env.end(), options.env.begin(), options.env.end());
  // Through peak_memory, which reports the command's own peak memory;
  // directly when the test is to signal the command itself.
  std::vector<std::string> full;
  if (options.kill_after_ms < 0 && options.kill_when_exists.empty()) full = {MOXCV_PEAK_MEMORY, rss_name};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> args, envp;
  for (const std::string& a : full) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* stdout_path = options.stdout_path.c_str();
  const bool close_stdout = options.stdout_path == "-";
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();

  pid_t pid = fork();
  if (pid == 0) {
    dup2(err_fd, 2);
    if (close_stdout) {
      close(1);
    } else if (*stdout_path) {
      int fd = open(stdout_path, O_WRONLY);
      if (fd < 0) _exit(124);
      dup2(fd, 1);
      close(fd);
    } else {
      dup2(out_fd, 1);
    }
    for (int sig : options.ignored_signals) signal(sig, SIG_IGN);
    if (options.umask >= 0) umask(static_cast<mode_t>(options.umask));
    if (options.unprivileged && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
    }
    if (cwd && chdir(cwd) != 0) _exit(126);
    if (options.file_size_limit >= 0) {
      // The command must itself ignore the signal a write past the limit
      // raises, or the limit kills it.
      signal(SIGXFSZ, SIG_DFL);
      struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    for (int fd : options.closed_descriptors) close(fd);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  if (options.kill_after_ms >= 0) {
    usleep(static_cast<useconds_t>(options.kill_after_ms) * 1000);
    kill(pid, options.kill_signal);
  }
  if (!options.kill_when_exists.empty()) {
    struct stat st;
    for (int waited = 0; waited < 60000; ++waited) {
      if (stat(options.kill_when_exists.c_str(), &st) == 0) break;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        break;
      }
      usleep(1000);
    }
    if (pid > 0) kill(pid, options.kill_signal);
  }
  bool hung = false;
  if (pid > 0) hung = !wait_within(pid, status, options.time_limit_s);
  if (std::FILE* f = std::fopen(rss_name.c_str(), "r")) {
    if (std::fscanf(f, "%ld", &result.max_rss_kb) != 1) result.max_rss_kb = 0;
    std::fclose(f);
  }
  unlink(rss_name.c_str());
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  lseek(out_fd, 0, SEEK_SET);
  lseek(err_fd, 0, SEEK_SET);
  result.out = slurp(out_fd);
  result.err = slurp(err_fd);
  if (hung) {
    result.err += "\nrun_command: killed after " + std::to_string(options.time_limit_s) + " s without ending:";
    for (const std::string& a : argv) result.err += " " + a;
    result.err += "\n";
  }
  close(out_fd);
  close(err_fd);
  return result;
}

CommandResult run_moxcv(const std::vector<std::string>& args, const std::string& cwd, const std::string& drive_root,
                        long file_size_limit, bool unprivileged) {
  std::vector<std::string> argv = {MOXCV_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandOptions options;
  options.cwd = cwd;
  options.env = {"MOXCV_DRIVE_D=" + drive_root};
  options.file_size_limit = file_size_limit;
  options.unprivileged = unprivileged;
  return run_command(argv, options);
}
