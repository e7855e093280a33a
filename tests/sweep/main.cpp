// orvane_sweep: the randomised sweep of the bench from the command line, for long runs and for
// looking at one seed. Each job is a process of its own: the native build of a program keeps
// its state in globals, so one process runs one scenario at a time.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <vector>

#include "tests/sweep/sweep.h"

namespace {

// A job's exit status when some of its cases failed; a sanitizer's report ends it with 1.
constexpr int kSomeFailed = 3;

// The sweep's tally, shared by its jobs (a page mapped into each): cases done and failed.
struct Tally {
  std::atomic<uint64_t> done{0}, failed{0};
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the tally is shared between processes");

Tally *shared_tally() {
  void *page =
      mmap(nullptr, sizeof(Tally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) {
    std::perror("mmap");
    std::exit(2);
  }
  return new (page) Tally;
}

// Runs the seeds first + job, first + job + jobs, ...; returns the number that failed. On a
// terminal, a line as each case ends: the seed, and the sweep's count done and failed so far.
int run_share(uint64_t first, uint64_t count, unsigned job, unsigned jobs, int wall_seconds,
              bool verbose, Tally &tally) {
  const bool terminal = isatty(STDOUT_FILENO) != 0;
  int failed = 0;
  uint64_t done = 0;
  for (uint64_t seed = first + job; seed < first + count; seed += jobs) {
    const sweep::Case c = sweep::make_case(seed);
    std::vector<std::string> problems;
    {
      sweep::Watch watch(c, wall_seconds);
      problems = sweep::check_case(c);
    }
    ++done;
    const uint64_t all_done = ++tally.done;
    const uint64_t all_failed = problems.empty() ? tally.failed.load() : ++tally.failed;
    if (!problems.empty()) {
      ++failed;
      std::fputs(sweep::failure_report(c, problems).c_str(), stderr);
    } else if (verbose) {
      std::printf("seed %llu holds: %s\n", static_cast<unsigned long long>(seed),
                  sweep::command_line(c, "--dos").c_str());
    }
    if (terminal) {
      std::printf("seed %llu %s: %llu of %llu done, %llu failed\n",
                  static_cast<unsigned long long>(seed), problems.empty() ? "holds" : "FAILS",
                  static_cast<unsigned long long>(all_done), static_cast<unsigned long long>(count),
                  static_cast<unsigned long long>(all_failed));
      std::fflush(stdout);
    }
  }
  std::printf("job %u: %llu cases, %d failed\n", job, static_cast<unsigned long long>(done),
              failed);
  std::fflush(stdout);
  return failed;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"orvane_sweep: random scenarios on both targets, with the checks that must hold"};
  uint64_t first = 1, count = 100;
  std::optional<uint64_t> seed;
  unsigned jobs = 1;
  int wall_seconds = 900;
  bool verbose = false, list = false;
  app.add_option("--seed", seed, "check this one seed, and print its command line");
  app.add_option("--first", first, "the first seed of the sweep (default 1)");
  app.add_option("--count", count, "how many seeds (default 100)");
  app.add_option("--jobs", jobs, "processes to run at once (default 1)")->check(CLI::Range(1, 256));
  app.add_option("--wall", wall_seconds,
                 "wall seconds after which a case counts as hung (default 900)");
  app.add_flag("--verbose", verbose, "print every case that holds too");
  app.add_flag("--list", list, "print the seeds' command lines only, run nothing");
  CLI11_PARSE(app, argc, argv);

  if (seed) {
    first = *seed;
    count = 1;
    jobs = 1;
    verbose = true;
  }
  if (list) {
    for (uint64_t s = first; s < first + count; ++s) {
      std::printf("seed %llu: %s\n", static_cast<unsigned long long>(s),
                  sweep::command_line(sweep::make_case(s), "--dos").c_str());
    }
    return 0;
  }
  Tally &tally = *shared_tally();
  if (jobs == 1) {
    return run_share(first, count, 0, 1, wall_seconds, verbose, tally) == 0 ? 0 : 1;
  }

  std::vector<pid_t> children;
  for (unsigned job = 0; job < jobs; ++job) {
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("fork");
      return 2;
    }
    if (pid == 0) {
      // Whole lines, so that the jobs' lines do not run into each other.
      std::setvbuf(stdout, nullptr, _IOLBF, 0);
      _exit(run_share(first, count, job, jobs, wall_seconds, verbose, tally) == 0 ? 0
                                                                                  : kSomeFailed);
    }
    children.push_back(pid);
  }
  bool all_held = true;
  for (const pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) all_held = false;
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != kSomeFailed)) {
      std::printf(
          "pid %d ended by a crash or a sanitizer report: its case is the last 'sweep seed "
          "N running (pid %d)' line above\n",
          static_cast<int>(pid), static_cast<int>(pid));
    }
  }
  std::printf("%llu cases from seed %llu: %s\n", static_cast<unsigned long long>(count),
              static_cast<unsigned long long>(first), all_held ? "all hold" : "FAILURES above");
  return all_held ? 0 : 1;
}
