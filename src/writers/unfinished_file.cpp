#include "writers/unfinished_file.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace moxcv {

// Paths up to this long can be noted; longer ones are refused a file.
// (Never touched, the names cost no memory.)
static char unfinished_name[kUnfinishedSlots][4096];
enum SlotState : int { kFree, kCreating, kCreated, kReleasing };
static std::atomic<int> unfinished_state[kUnfinishedSlots];
static std::atomic<bool> removing{false};  // the handler has begun
static std::atomic<bool> stop_requested{false};

#ifndef _WIN32
static sigset_t interrupting_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&set, sig);
  return set;
}
#endif

SignalMask unfinished_block() {
  SignalMask mask;
#ifndef _WIN32
  sigset_t set = interrupting_signals();
  pthread_sigmask(SIG_BLOCK, &set, &mask.before);
#endif
  return mask;
}

void unfinished_unblock(const SignalMask& mask) {
#ifndef _WIN32
  pthread_sigmask(SIG_SETMASK, &mask.before, nullptr);
#else
  (void)mask;
#endif
}

bool unfinished_set(const char* name, int slot) {
  size_t n = std::strlen(name);
  if (n >= sizeof unfinished_name[0]) return false;
  unfinished_state[slot].store(kCreating);
  // Checked after the slot says "creating": a handler that began before
  // this is seen here, and one that begins after it waits for the file.
  if (removing.load()) {
    unfinished_state[slot].store(kFree);
    return false;
  }
  std::memcpy(unfinished_name[slot], name, n + 1);
  return true;
}

void unfinished_created(bool created, int slot) { unfinished_state[slot].store(created ? kCreated : kFree); }

void unfinished_release(int slot) { unfinished_state[slot].store(kReleasing); }

void unfinished_clear(int slot) { unfinished_state[slot].store(kFree); }

void unfinished_remove() {
  removing.store(true);
  for (std::atomic<int>& state : unfinished_state) {
    int s;
    while ((s = state.load()) == kCreating || s == kReleasing) {
      // A helper thread is between the steps of a file: let it finish them.
    }
    if (s != kCreated) continue;
    const char* name = unfinished_name[&state - unfinished_state];
#ifdef _WIN32
    _unlink(name);
#else
    unlink(name);
#endif
    state.store(kFree);
  }
}

void unfinished_request_stop(bool stop) { stop_requested.store(stop); }

bool unfinished_interrupted() { return stop_requested.load(std::memory_order_relaxed); }

void unfinished_exit_interrupted() {
#ifdef _WIN32
  // What the console's default handler does on Ctrl+C.
  ExitProcess(0xC000013A);
#else
  std::signal(SIGINT, SIG_DFL);
  std::raise(SIGINT);
  std::_Exit(130);
#endif
}

#ifdef _WIN32
// Ctrl+C arrives on a thread of its own: ask the writer to stop and clean up.
static void on_interrupt(int sig) {
  std::signal(sig, on_interrupt);
  unfinished_request_stop();
}
#else
// Interrupted while writing: remove the unfinished file, then end the way
// the signal would have ended us.
static void on_interrupt(int sig) {
  unfinished_remove();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}
#endif

// A signal that was ignored when we started (nohup, a shell's background
// job) stays ignored.
static void catch_signal(int sig) {
  if (std::signal(sig, on_interrupt) == SIG_IGN) std::signal(sig, SIG_IGN);
}

void unfinished_catch_signals() {
  catch_signal(SIGINT);
  catch_signal(SIGTERM);
#ifdef SIGBREAK
  catch_signal(SIGBREAK);
#endif
#ifdef SIGHUP
  catch_signal(SIGHUP);
#endif
#ifdef SIGPIPE
  catch_signal(SIGPIPE);
#endif
#ifdef SIGXFSZ
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

}  // namespace moxcv
