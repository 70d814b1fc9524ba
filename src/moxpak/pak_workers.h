// moxpak's work spread over threads: pictures to read and compare, entries
// to compress. Each task writes only its own result, so the results (and
// the lines said about them) come out in order whatever the thread count.
#pragma once

#include <cstdint>
#include <functional>

namespace moxcv {

// The threads moxpak reads, compares and compresses on: every processor it
// may run on, as that work is the processors' (inflating pictures,
// composing entries, the LZSS search), up to 16, which bounds what they
// hold (under 4 MiB each) on a large machine.
int32_t pak_jobs();

// Runs task(i, worker) for every i in [0, count) on up to `jobs` threads,
// the calling thread one of them; `worker` (0 to jobs - 1) names the
// thread, for state it keeps from task to task. Where no thread can be
// started, the calling thread does it all. A task that throws counts as
// having returned false; returns true if every task returned true.
bool pak_for_each(int32_t count, int32_t jobs, const std::function<bool(int32_t i, int32_t worker)>& task);

// The same, with then(i) called for i = 0, 1, 2 ... in order, each as soon
// as task(i) and then(i - 1) are done, by whichever thread finished the
// last of them, never two at once: for results that go out in order (an
// archive written while later entries are still being compressed). After
// a task or a then() returns false, then() is not called again; the tasks
// all run.
bool pak_for_each(int32_t count, int32_t jobs, const std::function<bool(int32_t i, int32_t worker)>& task,
                  const std::function<bool(int32_t i)>& then);

}  // namespace moxcv
