// Every allocation and every I/O call of a short run, failed in turn: the
// run ends with its message and status 1 (or, where the failure can be
// worked around, completes), never by a signal; no temporary file is left,
// an old file is either kept or replaced whole, and earlier files are
// complete. Each run's faults are split into cases that ctest runs side by
// side.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cli_scene.h"

using namespace cli_scene;

namespace {

struct FaultRun {
  std::vector<std::string> args;
  std::string name;  // the file of the last entry
  bool pic, half;
  int stride;        // try every stride-th I/O call past the first 60
  bool one_thread;   // -j 1: every I/O failure ends the run
};

const FaultRun kRuns[] = {
    {{"d", "42", "p1"}, "mox042.pic", true, true, 1, true},
    {{"d", "0", "b0"}, "mox000.bmp", false, false, 1, true},
    {{"-f", "png", "d", "10", "b1"}, "mox010.png", false, true, 1, true},
    {{"-j", "4", "d", "*", "b1"}, "mox434.bmp", false, true, 37, false},
    {{"-j", "8", "d", "*", "p1"}, "mox434.pic", true, true, 53, false},
    {{"-j", "1", "d", "*", "p0"}, "mox434.pic", true, false, 41, true},
};

struct FaultCase {
  int run;
  bool alloc;     // allocations, else I/O calls
  int shard, shards;  // this case tries every shards-th fault from the shard-th
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << "run " << c.run << (c.alloc ? " allocations" : " I/O calls") << ", shard " << c.shard << " of " << c.shards;
}

std::string case_name(const testing::TestParamInfo<FaultCase>& info) {
  const FaultCase& c = info.param;
  return "run" + std::to_string(c.run) + (c.alloc ? "_alloc" : "_io") + "_" + std::to_string(c.shard);
}

class InjectedFault : public testing::TestWithParam<FaultCase> {};

}  // namespace

TEST_P(InjectedFault, EndsCleanly) {
  if (std::string(MOXCV_FAULTY).empty()) GTEST_SKIP() << "no fault-injecting build (sanitizers replace malloc)";
  const FaultCase& fc = GetParam();
  const FaultRun& run = kRuns[fc.run];
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  Scene s;
  auto go = [&](const std::string& fault) {
    fs::remove_all(s.work);
    fs::create_directories(s.work);
    moxcv_testing::write_file(s.work + "/" + run.name, old);
    std::vector<std::string> argv = {MOXCV_FAULTY};
    argv.insert(argv.end(), run.args.begin(), run.args.end());
    CommandOptions o;
    o.cwd = s.work;
    o.env = {"MOXCV_DRIVE_D=" + s.drive, "MOXCV_FAULT_REPORT=1", "MOXCV_FAULT=" + fault};
    return run_command(argv, o);
  };
  CommandResult clean = go("none");
  ASSERT_EQ(clean.status, 0) << clean.out;
  long allocs = 0, ios = 0;
  ASSERT_EQ(std::sscanf(clean.err.substr(clean.err.find("faults:")).c_str(), "faults: alloc=%ld io=%ld", &allocs, &ios), 2);
  ASSERT_GT(allocs, 0);
  ASSERT_GT(ios, 0);
  std::vector<std::string> faults;
  if (fc.alloc)
    for (long n = 1; n <= allocs; ++n) faults.push_back("alloc:" + std::to_string(n));
  else
    for (long n = 1; n <= ios; n += n < 60 ? 1 : run.stride) faults.push_back("io:" + std::to_string(n));
  const bool png = std::find(run.args.begin(), run.args.end(), "png") != run.args.end();
  const std::string& no = run.args[run.args.size() - 2];
  for (size_t i = static_cast<size_t>(fc.shard); i < faults.size(); i += static_cast<size_t>(fc.shards)) {
    const std::string& fault = faults[i];
    CommandResult r = go(fault);
    std::string what = no + " " + fault + ": " + r.out;
    ASSERT_TRUE(r.status == 0 || r.status == 1) << what << " status " << r.status << " " << r.err;
    ASSERT_EQ(r.err.find("moxcv_faulty:"), std::string::npos) << what;
    // Reasons name the file asked for, never a hidden temporary one.
    ASSERT_EQ(r.err.find(".tmp"), std::string::npos) << what << " " << r.err;
    // Standard output: a prefix of the countdown, then the ending.
    size_t end = r.out.rfind('\r');
    std::string tail = end == std::string::npos ? r.out : r.out.substr(end + 1);
    int last_done = -1;  // entries whose files must be complete
    // In a one-thread run no I/O failure is ever passed over: each one
    // ends the run. A parallel run that meets one in an entry prepared
    // ahead goes on in one thread from the entry due, which a one-off
    // fault no longer hits: it may then complete, every file whole.
    if (fault.starts_with("io") && run.one_thread) {
      long made_allocs = 0, made_ios = 0;
      size_t at = r.err.find("faults:");
      ASSERT_NE(at, std::string::npos) << what << " " << r.err;
      ASSERT_EQ(std::sscanf(r.err.substr(at).c_str(), "faults: alloc=%ld io=%ld", &made_allocs, &made_ios), 2);
      ASSERT_LT(std::stol(fault.substr(3)), made_ios + 1) << what << ": a one-thread run made fewer calls than before";
      ASSERT_EQ(r.status, 1) << what;
    }
    if (r.status == 0) {
      ASSERT_EQ(tail, "\ncompleted.\n") << what;
      last_done = no == "*" ? 434 : std::stoi(no);
    } else if (fault.starts_with("alloc")) {
      ASSERT_EQ(tail, "insufficient memory!\n") << what;
    } else {
      ASSERT_TRUE(tail.starts_with("file ") && tail.ends_with("]\n") && tail.find('\n') == tail.size() - 1)
          << what << " " << r.err;
    }
    // Failing while entry c - 1 was converted, after c countdown values.
    if (r.status == 1 && no == "*") last_done = static_cast<int>(std::count(r.out.begin(), r.out.end(), '\r')) - 2;
    for (const std::string& name : s.files()) {
      ASSERT_FALSE(name.starts_with(".")) << what << ": left " << name;
      ASSERT_EQ(name.size(), 10u) << what << ": left " << name;
      int n = std::stoi(name.substr(3, 3));
      std::vector<uint8_t> b = s.read(name);
      if (name == run.name && b == old && n > last_done) continue;  // kept whole
      ASSERT_LE(n, last_done) << what << ": " << name;
      if (png) {
        const moxcv_tools::SamplePicture& p = drawn(n);
        ASSERT_EQ(check_png_shows(b, run.half, p.expected, p.height), "") << what << ": " << name;
      } else {
        ASSERT_EQ(shows_entry(b, n, run.pic, run.half), "") << what << ": " << name;
      }
    }
    if (r.status == 0 && no == "*") {
      ASSERT_EQ(s.files().size(), 435u) << what;
    }
  }
}

static std::vector<FaultCase> fault_cases() {
  std::vector<FaultCase> cases;
  for (int run = 0; run < static_cast<int>(std::size(kRuns)); ++run) {
    const bool all = kRuns[run].args[kRuns[run].args.size() - 2] == "*";
    const int shards = all ? 3 : 1;
    for (int k = 0; k < shards; ++k) cases.push_back({run, true, k, shards});
    for (int k = 0; k < shards; ++k) cases.push_back({run, false, k, shards});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cli, InjectedFault, testing::ValuesIn(fault_cases()), case_name);
