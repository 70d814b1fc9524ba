// peak_memory REPORT PROGRAM ARG...: runs PROGRAM as its own child and
// writes that child's peak resident memory (KiB) to REPORT; exits with the
// child's status (128 + signal when it was killed).
//
// The tests measure through this small program because a process forked
// straight from the test runner counts the runner's pages in its peak.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <initializer_list>

int main(int argc, char** argv) {
  if (argc < 3) return 125;
  pid_t pid = fork();
  if (pid == 0) {
    // The command ends with this program: a test that kills a command it
    // takes for hung kills this one.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  // Signals meant for the command (a test's kill) go on to it.
  static pid_t child;
  child = pid;
  struct sigaction forward = {};
  forward.sa_handler = [](int sig) { kill(child, sig); };
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &forward, nullptr);
  int status = 0;
  struct rusage usage = {};
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  if (std::FILE* f = std::fopen(argv[1], "w")) {
    std::fprintf(f, "%ld\n", usage.ru_maxrss);
    std::fclose(f);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
