/*
 * Threads draw indexes from one shared counter until it reaches the count, so a slow task delays
 * only its own thread; a failed task clears the shared result but the rest still run.
 */
#include "moxpak/pak_workers.h"

#include <atomic>
#include <thread>
#include <vector>

namespace moxcv {

bool pak_for_each(int32_t count, int32_t jobs, const std::function<bool(int32_t i, int32_t worker)>& task) {
  std::atomic<int32_t> next{0};
  std::atomic<bool> all{true};
  auto work = [&](int32_t worker) {
    for (int32_t i; (i = next.fetch_add(1)) < count;) {
      bool ok = false;
      try {
        ok = task(i, worker);
      } catch (...) {
        ok = false;
      }
      if (!ok) all = false;
    }
  };
  std::vector<std::thread> threads;
  // Worker 0 is the caller: count 3 and jobs 8 start two threads.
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
