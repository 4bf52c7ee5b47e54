// Round trip between two processes: post/wait against a futex and a pipe
// ping-pong. Repetitions are interleaved so that the machine's load hits
// every peer alike. Run by hand: build/bench/bench_skgpw
#include <benchmark/benchmark.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <linux/futex.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "osd/skgp.h"
#include "osd/skgpw.h"
#include "osd/sskgpw.h"

namespace {

// Mapped before the fork, so parent and child use the same memory. Both the post/wait and futex
// benchmarks end their child through stop; the pipe one needs none of this.
struct Shared {
  skgpwsctx sctx;
  std::atomic<int> stop;
  std::atomic<uint32_t> word;  // futex: odd = the child's turn, even = the parent's
};

// No constructor runs for the atomics: the zeroed bytes stand for stop = 0 and word = 0, an even
// word, so the parent moves first.
Shared *map_shared() {
  void *m = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  Shared *s = static_cast<Shared *>(m);
  memset(static_cast<void *>(s), 0, sizeof *s);
  return s;
}

// One pass is a full round trip: the parent posts the child and waits, while the child waits and
// posts back. Argument 1 gives each wait a timeout of 1000000, argument 0 waits without one.
void BM_PostWait(benchmark::State &state) {
  const bool timed = state.range(0) != 0;
  const uint32_t usecs = timed ? 1000000u : 0u;
  const uint32_t flags = timed ? 0u : SKGPWW_NOTIMEOUT;
  Shared *sh = map_shared();
  skgcb cbs{};
  skgpctx ctx;
  slos se;
  slosClear(&se);
  skgpinit(&se, &ctx, &cbs, nullptr, 0);
  std::string name = "qpwbench_" + std::to_string(getpid());
  skgpwnm nm{};
  memcpy(nm.name_skgpwnm, name.data(), name.size());
  nm.len_skgpwnm = uint32_t(name.size());
  skgpwid me{};
  // Must come before the fork: the child joins through the same sctx, with neither a name nor the
  // create flag.
  if (!skgpwinit(&se, &ctx, &sh->sctx, &nm, &me, 0, 2, SKGPW_CREATE, nullptr)) {
    state.SkipWithError("post/wait set-up failed");
    return;
  }
  // The parent sets up with index 0 and the child with 1, so the child's id is the parent's with
  // semnum one higher. The child need not send it back.
  skgpwid peer = me;
  peer.semnum_skgpwid = me.semnum_skgpwid + 1;
  pid_t pid = fork();
  if (pid == 0) {
    skgpctx c2;
    slos e;
    slosClear(&e);
    skgpwid self{};
    skgpinit(&e, &c2, &cbs, nullptr, 0);
    skgpwinit(&e, &c2, &sh->sctx, nullptr, &self, 1, 0, 0, nullptr);
    for (;;) {
      skgpwwait(&e, &c2, nullptr, usecs, flags);
      // Tested between wait and post, so the final post ends the child without an answer. _exit
      // keeps it from running the exit handlers and flushing the output buffers inherited from the
      // parent.
      if (sh->stop.load()) _exit(0);
      skgpwpost(&e, &c2, &me, 0);
    }
  }
  for (auto _ : state) {
    skgpwpost(&se, &ctx, &peer, 0);
    skgpwwait(&se, &ctx, nullptr, usecs, flags);
  }
  // stop has to be set before the post, or the child could wake, see 0 and wait again. The child
  // is then reaped before the shared context is reset.
  sh->stop = 1;
  skgpwpost(&se, &ctx, &peer, 0);
  waitpid(pid, nullptr, 0);
  skgpwreset(&se, &ctx, &sh->sctx);
  skgpreset(&se, &ctx, 0);
  munmap(sh, sizeof *sh);
}
// Real time, because the child's share of the round trip is not in the parent's CPU time.
BENCHMARK(BM_PostWait)->Arg(0)->Arg(1)->ArgName("timed")->Repetitions(5)->UseRealTime();

// glibc offers no wrapper. The operations are passed without FUTEX_PRIVATE_FLAG because the word
// is shared between processes; the null timeout waits without limit.
long futex(std::atomic<uint32_t> *w, int op, uint32_t val) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t *>(w), op, val, nullptr, nullptr, 0);
}

// Waits until the word holds want.
void futex_wait_for(std::atomic<uint32_t> *w, uint32_t want) {
  // The kernel sleeps only if the word still holds v, so a store between the load and the call is
  // not missed. Any early return just leads to another check.
  for (;;) {
    uint32_t v = w->load();
    if (v == want) return;
    futex(w, FUTEX_WAIT, v);
  }
}

// The word counts turns: the parent stores 1, the child answers 2, then 3 and 4, and so on.
void BM_Futex(benchmark::State &state) {
  Shared *sh = map_shared();
  pid_t pid = fork();
  if (pid == 0) {
    for (uint32_t n = 1;; n += 2) {
      futex_wait_for(&sh->word, n);
      if (sh->stop.load()) _exit(0);
      sh->word.store(n + 1);
      futex(&sh->word, FUTEX_WAKE, 1);
    }
  }
  uint32_t n = 0;
  for (auto _ : state) {
    sh->word.store(n + 1);
    futex(&sh->word, FUTEX_WAKE, 1);
    futex_wait_for(&sh->word, n + 2);
    n += 2;
  }
  // n is even here, so n + 1 is the odd value the child awaits: after three passes n is 6 and the
  // child waits for 7. stop goes first so that the child sees it on waking.
  sh->stop = 1;
  sh->word.store(n + 1);
  futex(&sh->word, FUTEX_WAKE, 1);
  waitpid(pid, nullptr, 0);
  munmap(sh, sizeof *sh);
}
BENCHMARK(BM_Futex)->Repetitions(5)->UseRealTime();

void BM_Pipe(benchmark::State &state) {
  int to[2], from[2];
  if (pipe(to) != 0 || pipe(from) != 0) {
    state.SkipWithError("pipe failed");
    return;
  }
  pid_t pid = fork();
  if (pid == 0) {
    char c;
    // The child holds its own copy of the write end, so the parent closing its end would not bring
    // end of file; the byte 'q' ends the loop instead.
    while (read(to[0], &c, 1) == 1) {
      if (c == 'q') _exit(0);
      if (write(from[1], &c, 1) != 1) _exit(1);
    }
    _exit(0);
  }
  char c = 'p';
  for (auto _ : state) {
    if (write(to[1], &c, 1) != 1 || read(from[0], &c, 1) != 1) state.SkipWithError("pipe i/o failed");
  }
  c = 'q';
  // If the farewell byte cannot be sent, the kill keeps waitpid from blocking forever.
  if (write(to[1], &c, 1) != 1) kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  for (int fd : {to[0], to[1], from[0], from[1]}) close(fd);
}
BENCHMARK(BM_Pipe)->Repetitions(5)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  // Interleave the repetitions unless the caller says otherwise.
  std::vector<char *> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  // Placed right after the program name, ahead of the caller's arguments, so the same flag given
  // by the caller is parsed later and wins.
  args.insert(args.begin() + 1, interleave);
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  // Initialize removes the flags it knows and lowers n; whatever remains after the program name is
  // an error.
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
