#include "driver/parallel_run.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "compose/compose.h"
#include "driver/output_name.h"
#include "writers/unfinished_file.h"
#include "writers/whole_file.h"

namespace moxcv {

int32_t default_jobs() {
  unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int32_t>(std::clamp(cores, 1u, 8u));
}

namespace {

// One entry on its way: taken by a worker, filled, then committed.
struct Job {
  int32_t n = -1;
  bool done = false;
  Failure failure = Failure::none;
  bool loaded = false;  // decoded and composed: a failure came from encoding
  Reason why;
  ByteSink file;  // the whole encoded file, in memory
};

// What a worker keeps from entry to entry.
struct Worker {
  DecodedEntry entry;
  std::vector<uint8_t> input;
  std::unique_ptr<Picture> picture;
  std::string name;
};

struct Shared {
  std::mutex lock;
  std::condition_variable job_done;   // to the committing thread
  std::condition_variable room;       // to the workers
  int32_t next = 0;                   // the next entry to take
  int32_t committed = 0;              // entries below this are committed
  bool stop = false;
  std::vector<Job> ring;              // entry n in ring[(n - first) % size]
};

void prepare(ArchiveFile& archive, const Options& options, Worker& w, Job& job) {
  job.failure = Failure::none;
  job.loaded = false;
  job.why.text[0] = '\0';
  job.file.bytes.clear();
  job.file.failed = job.file.no_memory = false;
  try {
    if (!w.picture) w.picture.reset(new Picture);
    job.failure = decode_entry(archive, job.n, w.entry, w.input, &job.why);
    if (job.failure != Failure::none) return;
    compose_entry(job.n, w.entry, *w.picture);
    job.loaded = true;
    output_path_for(job.n, options.output_dir, w.name);
    job.failure = encode_file(options, *w.picture, w.name, job.file, &job.why);
  } catch (...) {
    set_reason(&job.why, "memory ran out converting entry %d", job.n);
    job.failure = Failure::no_memory;
  }
}

void work(ArchiveFile& archive, const Options& options, Shared& s) {
  Worker w;
  for (;;) {
    Job* job = nullptr;
    {
      std::unique_lock<std::mutex> hold(s.lock);
      const int32_t size = static_cast<int32_t>(s.ring.size());
      s.room.wait(hold, [&] { return s.stop || s.next > options.last || s.next < s.committed + size; });
      if (s.stop || s.next > options.last) return;
      job = &s.ring[static_cast<size_t>((s.next - options.first) % size)];
      job->n = s.next++;
    }
    prepare(archive, options, w, *job);
    {
      std::lock_guard<std::mutex> hold(s.lock);
      job->done = true;
    }
    s.job_done.notify_all();
  }
}

}  // namespace

Failure convert_parallel(ArchiveFile& archive, const Options& options, RunState& state, int32_t jobs, std::FILE* out,
                         std::string& output_name, bool& started) {
  Shared s;
  s.next = s.committed = options.first;
  // One entry ready ahead for each worker, and the one being written.
  s.ring.resize(static_cast<size_t>(jobs) + 1);
  std::vector<std::thread> threads;
  // The workers never see an interrupt: it must reach this thread, which
  // alone creates and renames files and notes their names for the handler.
  unfinished_block();
  for (int32_t i = 0; i < jobs; ++i) {
    try {
      threads.emplace_back(work, std::ref(archive), std::cref(options), std::ref(s));
    } catch (...) {
      break;  // as many as the system gives
    }
  }
  unfinished_unblock();
  started = !threads.empty();
  auto finish = [&] {
    {
      std::lock_guard<std::mutex> hold(s.lock);
      s.stop = true;
    }
    s.room.notify_all();
    for (std::thread& t : threads) t.join();
  };
  if (!started) return Failure::none;

  Failure f = Failure::none;
  try {
    for (int32_t n = options.first; n <= options.last; ++n) {
      std::fprintf(out, "%3d\r", options.last - n);
      std::fflush(out);
      if (unfinished_interrupted()) {
        finish();
        unfinished_exit_interrupted();
      }
      Job& job = s.ring[static_cast<size_t>((n - options.first) % static_cast<int32_t>(s.ring.size()))];
      {
        std::unique_lock<std::mutex> hold(s.lock);
        s.job_done.wait(hold, [&] { return job.done && job.n == n; });
      }
      f = job.failure;
      if (f != Failure::none && !job.loaded) {
        state.why = job.why;
        break;
      }
      // The name first, as a one-thread run makes the directory before it
      // encodes (and a PNG file of no rows fails on its name).
      if (Failure g = prepare_output(n, options, state, output_name); g != Failure::none) {
        f = g;
        break;
      }
      if (f != Failure::none) {
        state.why = job.why;
        if (f == Failure::file_create) output_name += output_extension(options);
        break;
      }
      output_name += output_extension(options);
      f = write_whole_file(state.out, output_name, job.file.bytes.data(), job.file.bytes.size(), &state.why);
      if (f != Failure::none) break;
      {
        std::lock_guard<std::mutex> hold(s.lock);
        job.done = false;
        s.committed = n + 1;
      }
      s.room.notify_all();
    }
  } catch (...) {
    finish();  // the workers first: a thread must never outlive its data
    throw;
  }
  finish();
  return f;
}

}  // namespace moxcv
