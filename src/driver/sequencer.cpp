#include "driver/sequencer.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "writers/output_name.h"
#include "writers/unfinished_file.h"
#include "writers/whole_file.h"

namespace moxcv {

namespace {

// One entry on its way: taken by a worker, filled, then committed.
struct Job {
  int32_t at = -1;  // its place in options.entries
  int32_t n = -1;   // the entry
  bool done = false;
  Failure failure = Failure::none;
  Reason why;
  // Written ahead into a temporary file that only waits for its name, or
  // (where that cannot be done) the whole encoded file in memory.
  bool ahead = false;
  bool in_memory = false;  // to be encoded into `file`
  OutputFile temp;
  ByteSink file;
};

// What a worker keeps from entry to entry.
struct Worker {
  Converter c;
  std::vector<uint8_t> buffer;  // lent to each file it writes ahead, and to each entry it reads
  std::string name;             // mox042. (with the output directory)
  std::string file_name;        // mox042.bmp
};

struct Shared {
  std::mutex lock;
  // Each wakes only a thread that can go on: a wake-up costs a system
  // call, and on a virtual machine an interrupt between processors, and a
  // waker that wakes them all holds up the committing thread, which every
  // file waits for.
  std::condition_variable job_done;     // to the committing thread, when the place it waits for is done
  std::condition_variable room;         // to a worker waiting for a place: one is freed at a time
  std::condition_variable memory_room;  // to the workers whose files wait to be held in memory
  int32_t waited_for = -1;              // the place the committing thread waits for, or -1
  // Places in options.entries, which the workers take in order.
  int32_t next = 0;                  // the next place to take
  int32_t committed = 0;             // places below this are committed
  int32_t end = 0;                   // the number of places
  int32_t jobs = 0;
  bool stop = false;
  std::vector<Job> ring;  // place k in ring[k % size]
  // Buffers of files written from memory, for the next such file: there
  // are never more than jobs + 1 of them.
  std::vector<std::vector<uint8_t>> spare;
};

// Writes the entry's file ahead, under a temporary name: what the entry's
// turn would do, but for the rename. Where the file is to be rewritten in
// place, or the directory is not made yet, it is left to the committing
// thread, in memory (false). A failure is the job's, and leaves no file.
bool write_file_ahead(const Options& options, Worker& w, Job& job) {
#ifdef _WIN32
  // (Windows removes an interrupted file from the writing thread.)
  (void)options, (void)w, (void)job;
  return false;
#else
  if (options.png && !file_at_hand(options, w.c) && w.c.picture->height == 0) return false;  // refused by name, not written
  w.file_name = w.name;
  w.file_name += output_extension(options);
  bool later = false;
  job.failure = output_create_ahead(job.temp, w.file_name, later);
  if (later) {
    job.failure = Failure::none;
    return false;
  }
  if (job.failure == Failure::none) {
    job.failure = encode_file(options, w.c, w.name, job.temp.sink, &job.why);
    if (job.failure != Failure::none) {
      output_discard(job.temp);
      return true;
    }
    job.failure = output_finish(job.temp);
  }
  if (job.failure != Failure::none)
    output_reason(job.temp, &job.why);
  else
    job.ahead = true;
  return true;
#endif
}

// Only a file being written needs a write buffer, and the ring holds many
// finished ones: each worker lends its own to the file it writes.
bool write_ahead(const Options& options, Worker& w, Job& job) {
  job.temp.sink.bytes.swap(w.buffer);
  const bool ahead = write_file_ahead(options, w, job);
  w.buffer.swap(job.temp.sink.bytes);
  return ahead;
}

void ran_out_of_memory(Job& job) {
  set_reason(&job.why, "memory ran out converting entry %d", job.n);
  job.failure = Failure::no_memory;
}

void prepare(ArchiveFile& archive, const Options& options, Worker& w, Job& job) {
  job.failure = Failure::none;
  job.ahead = false;
  job.in_memory = false;
  job.why.text[0] = '\0';
  job.file.bytes.clear();
  job.file.failed = job.file.no_memory = false;
  try {
    if (!w.c.picture) w.c.picture.reset(new Picture);
    // The write buffer reads the entry's compressed bytes first: a worker
    // reads an entry and writes its file one after the other, so one
    // buffer serves both, 64 KiB less a worker. It is made a file buffer
    // from the first, or the first file would make it again and leave the
    // reading buffer in the heap (memory that is not there is
    // decode_entry's to say).
    file_buffer_make(w.buffer);
    w.c.input.swap(w.buffer);
    job.failure = load_picture(archive, job.n, options, w.c, &job.why);
    w.c.input.swap(w.buffer);
    if (job.failure != Failure::none) return;
    output_path_for(job.n, options.output_dir, w.name);
    keep_file(options, w.c, w.name);
    job.in_memory = !write_ahead(options, w, job);
  } catch (...) {
    ran_out_of_memory(job);
  }
}

void encode_in_memory(const Options& options, Worker& w, Job& job) {
  try {
    job.failure = encode_file(options, w.c, w.name, job.file, &job.why);
  } catch (...) {
    ran_out_of_memory(job);
  }
}

void work(ArchiveFile& archive, const Options& options, Shared& s) {
  Worker w;
  for (;;) {
    Job* job = nullptr;
    {
      std::unique_lock<std::mutex> hold(s.lock);
      const int32_t size = static_cast<int32_t>(s.ring.size());
      s.room.wait(hold, [&] { return s.stop || s.next >= s.end || s.next < s.committed + size; });
      if (s.stop || s.next >= s.end) return;
      job = &s.ring[static_cast<size_t>(s.next % size)];
      job->at = s.next;
      job->n = options.entries[static_cast<size_t>(s.next++)];
    }
    prepare(archive, options, w, *job);
    if (job->in_memory) {
      // A file held in memory waits until it is at most `jobs` entries
      // ahead of the one due: no more of them than one for each worker and
      // the one being written, however deep the ring.
      {
        std::unique_lock<std::mutex> hold(s.lock);
        s.memory_room.wait(hold, [&] { return s.stop || job->at <= s.committed + s.jobs; });
        if (s.stop) return;
        if (!s.spare.empty()) {
          job->file.bytes.swap(s.spare.back());
          s.spare.pop_back();
          job->file.bytes.clear();
        }
      }
      encode_in_memory(options, w, *job);
    }
    bool waited;
    {
      std::lock_guard<std::mutex> hold(s.lock);
      job->done = true;
      waited = job->at == s.waited_for;
    }
    if (waited) s.job_done.notify_one();
  }
}

// Gives the prepared file of place k (entry n) its name, once its worker is
// done; `size` gets the file's bytes.
Failure commit(const Options& options, Shared& s, Job& job, int32_t k, int32_t n, RunState& state,
               std::string& output_name, uint64_t& size) {
  {
    std::unique_lock<std::mutex> hold(s.lock);
    s.waited_for = k;
    s.job_done.wait(hold, [&] { return job.done && job.at == k; });
    s.waited_for = -1;
  }
  if (job.failure != Failure::none) return job.failure;
  // The name first, as an entry's turn makes the directory before the file.
  if (Failure f = prepare_output(n, options, state, output_name); f != Failure::none) return f;
  output_name += output_extension(options);
  Failure f = Failure::none;
#ifndef _WIN32
  if (job.ahead) {
    job.ahead = false;
    f = output_rename(job.temp);
    size = job.temp.sink.written;
  } else
#endif
  {
    f = write_whole_file(state.out, output_name, job.file.bytes.data(), job.file.bytes.size(), &state.why);
    size = state.out.sink.written;
    // Kept for the next file held in memory, whichever slot it is in.
    std::lock_guard<std::mutex> hold(s.lock);
    s.spare.push_back(std::move(job.file.bytes));
  }
  if (f != Failure::none) return f;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    job.done = false;
    s.committed = k + 1;
  }
  s.room.notify_one();
  s.memory_room.notify_all();
  return Failure::none;
}

// What a run that keeps going says of an entry that failed, on standard
// error: the message it would have ended with, and why.
void report_skipped(std::FILE* err, Failure f, int32_t n, const std::string& subject, const Reason& why) {
  std::string message = failure_message(f, subject);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  std::fprintf(err, "moxcv: entry %d: %s%s%s\n", n, message.c_str(), why.text[0] ? ": " : "", why.text);
}

}  // namespace

Failure convert_entries(ArchiveFile& archive, const Options& options, Converter& own, RunState& state, int32_t jobs,
                        std::FILE* out, std::FILE* err, const std::string& archive_name, std::string& output_name) {
  Shared s;
  s.end = static_cast<int32_t>(options.entries.size());
  std::vector<std::thread> threads;
  if (jobs > 1) {
    // Entries ready ahead: three for each worker, and the one being
    // written. With one for each, a worker done early waited for the entry
    // due (an entry that takes longer, a thread woken late), and on 4
    // cores the workers stood idle a quarter of the time. Files written
    // ahead are on disk, so the depth costs no memory (and work() keeps
    // those held in memory to one for each worker).
    s.jobs = jobs = std::min(jobs, kUnfinishedSlots - 2);
    s.ring.resize(static_cast<size_t>(std::min(3 * jobs + 1, kUnfinishedSlots - 1)));  // a slot each, and slot 0
    s.spare.reserve(static_cast<size_t>(jobs) + 1);
    for (size_t i = 0; i < s.ring.size(); ++i) s.ring[i].temp.slot = static_cast<int>(1 + i);
    threads.reserve(static_cast<size_t>(jobs));
  }
  // Workers take the places from `from` on. They never see an interrupt:
  // they are started with the interrupting signals blocked and keep them
  // blocked for their whole life, so every interrupt reaches this thread,
  // which alone renames files, while the workers' files wait in slots of
  // their own for the handler.
  auto start_workers = [&](int32_t from) {
    s.stop = false;
    s.next = s.committed = from;
    for (Job& job : s.ring) job.done = false;
    const SignalMask mask = unfinished_block();
    for (int32_t i = 0; i < s.jobs; ++i) {
      try {
        threads.emplace_back(work, std::ref(archive), std::cref(options), std::ref(s));
      } catch (...) {
        break;  // as many as the system gives
      }
    }
    unfinished_unblock(mask);
  };
  // From here on the calling thread converts alone: the workers are gone,
  // and files written ahead of the entry due never take their names.
  auto stop_workers = [&] {
    {
      std::lock_guard<std::mutex> hold(s.lock);
      s.stop = true;
    }
    s.room.notify_all();
    s.memory_room.notify_all();
    for (std::thread& t : threads) t.join();
    threads.clear();
    for (Job& job : s.ring)
      if (job.ahead) {
        output_discard(job.temp);
        job.ahead = false;
      }
  };
  auto written = [&](uint64_t size) {
    ++state.files;
    state.bytes += size;
    if (options.verbose) {
      char a[32];
      std::fprintf(err, "moxcv: wrote %s (%s bytes)\n", output_name.c_str(), with_commas(size, a));
    }
  };

  try {
    if (s.jobs > 1) start_workers(0);
    for (int32_t k = 0; k < s.end; ++k) {
      const int32_t n = options.entries[static_cast<size_t>(k)];
      if (!options.quiet) {
        std::fprintf(out, "%3d\r", s.end - 1 - k);
        std::fflush(out);
      }
      if (unfinished_interrupted()) {
        stop_workers();
        unfinished_exit_interrupted();
      }
      bool ahead_failed = false;
      if (!threads.empty()) {
        Job& job = s.ring[static_cast<size_t>(k % static_cast<int32_t>(s.ring.size()))];
        uint64_t size = 0;
        if (commit(options, s, job, k, n, state, output_name, size) == Failure::none) {
          written(size);
          continue;
        }
        stop_workers();
        ahead_failed = true;
      }
      Failure f = convert_entry(archive, n, options, own, state, output_name);
      if (f == Failure::none) {
        written(state.out.sink.written);
        continue;
      }
      if (!options.keep_going || f == Failure::interrupted) return f;
      report_skipped(err, f, n, f == Failure::file_read ? archive_name : output_name, state.why);
      state.failed.push_back(n);
      // A failure of the entry itself, not of the room the files ahead
      // took: the workers go on from the next one.
      if (ahead_failed && k + 1 < s.end) start_workers(k + 1);
    }
  } catch (...) {
    stop_workers();  // a thread must never outlive its data
    throw;
  }
  stop_workers();
  return Failure::none;
}

}  // namespace moxcv
