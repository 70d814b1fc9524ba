/*
 * Spreads numbered tasks over threads that draw the next index from a shared counter, so no thread
 * has a fixed share. With a `then`, results wait as marks in `done` until every lower index is
 * finished. The calling thread works as worker 0 and joins the others before returning, which
 * keeps the locals they capture by reference alive.
 */
#include "moxpak/pak_workers.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "cpu_count.h"

namespace moxcv {

int32_t pak_jobs() { return std::min<int32_t>(usable_cpus(), 16); }

bool pak_for_each(int32_t count, int32_t jobs, const std::function<bool(int32_t i, int32_t worker)>& task) {
  return pak_for_each(count, jobs, task, {});
}

bool pak_for_each(int32_t count, int32_t jobs, const std::function<bool(int32_t i, int32_t worker)>& task,
                  const std::function<bool(int32_t i)>& then) {
  std::atomic<int32_t> next{0};
  std::atomic<bool> all{true};
  // The tasks done, and the next one to go on with: under `order`.
  std::mutex order;
  std::vector<uint8_t> done(then ? static_cast<size_t>(count) : 0);
  int32_t next_then = 0;
  bool stopped = false;
  auto work = [&](int32_t worker) {
    for (int32_t i; (i = next.fetch_add(1)) < count;) {
      bool ok = false;
      try {
        ok = task(i, worker);
      } catch (...) {
        ok = false;
      }
      if (!ok) all = false;
      if (!then) continue;
      std::lock_guard<std::mutex> lock(order);
      // 0 means unfinished, 1 succeeded, 2 failed. If tasks 2 and 1 end before 0, their marks
      // wait, and the thread that finishes 0 runs then(0), then(1) and then(2) in the loop below.
      done[static_cast<size_t>(i)] = ok ? 1 : 2;
      while (!stopped && next_then < count && done[static_cast<size_t>(next_then)]) {
        bool went_on = done[static_cast<size_t>(next_then)] == 1;
        try {
          went_on = went_on && then(next_then);
        } catch (...) {
          went_on = false;
        }
        if (!went_on) {
          stopped = true;
          all = false;
        }
        ++next_then;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int32_t w = 1; w < jobs && w < count; ++w) {
    try {
      threads.emplace_back(work, w);
    } catch (...) {
      break;  // fewer threads: the others take their share
    }
  }
  work(0);
  for (std::thread& t : threads) t.join();
  return all;
}

}  // namespace moxcv
