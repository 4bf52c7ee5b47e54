// Runs a piece of work in a forked child over a tree armed for a power
// cut (osd/sskgfr.h): the child is cut at the chosen step, or just after
// the work returned when it took fewer steps; unarmed (cut_at 0) it
// finishes and reports how many steps the work took, and which of them
// make something durable. Lines the child notes go to the parent as they
// happen, so a note made before the cut is kept.
#ifndef QUILL_TESTS_SUPPORT_POWERCUT_H
#define QUILL_TESTS_SUPPORT_POWERCUT_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "osd/sskgfr.h"

namespace qt {

struct CutRun {
  enum End { CUT, DONE, FAILED } end = FAILED;
  uint32_t steps = 0;              // the work's steps, when it finished
  // Of those, the syncs and the writes through synchronous descriptors,
  // in order: only they change what a cut keeps.
  std::vector<uint32_t> durable;
  int code = -1;                   // the child's exit code, or -signal
  std::vector<std::string> notes;  // what the child noted, in order
};

using Note = std::function<void(const std::string &)>;

using Arm = std::function<void()>;

// As power_cut_run below, for work with a set-up of its own (a repository
// opened in the child, a first transaction): the work arms the seam by
// calling arm once that is done, so the set-up's steps count for nothing
// and the tree as arm finds it is durable. Work that never arms fails.
inline CutRun power_cut_run_armed(const std::string &root, uint32_t cut_at,
                                  const std::function<int(const Note &, const Arm &)> &work,
                                  int (*keep)(const char *, int, void *) = nullptr, void *arg = nullptr,
                                  void (*step)(char, uint32_t, int, void *) = nullptr) {
  CutRun r;
  int p[2];
  if (pipe(p) != 0) return r;
  pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    close(p[0]);
    Note note = [&](const std::string &s) {
      std::string line = s + "\n";
      if (write(p[1], line.data(), line.size()) != ssize_t(line.size())) _exit(97);
    };
    sskgfr_powercut pc{};
    pc.root = root.c_str();
    pc.cut_at = cut_at;
    pc.keep = keep;
    pc.arg = arg;
    pc.step = step;
    static std::vector<uint32_t> durable;
    static void (*also)(char, uint32_t, int, void *);
    durable.clear();
    also = step;
    if (cut_at == 0)
      pc.step = [](char kind, uint32_t n, int fd, void *a) {
        if (kind == 'S' || (kind == 'W' && fd >= 0 && (fcntl(fd, F_GETFL) & O_DSYNC) == O_DSYNC))
          durable.push_back(n);
        if (also) also(kind, n, fd, a);
      };
    bool armed = false;
    Arm arm = [&] {
      if (sskgfr_powercut_arm(&pc) != 0) _exit(98);
      armed = true;
    };
    int rc = work(note, arm);
    if (rc == 0 && !armed) rc = 96;
    uint32_t n = sskgfr_powercut_steps();
    // What the work left unsynced is lost even when it returned.
    if (rc == 0 && cut_at > n) sskgfr_powercut_now();
    sskgfr_powercut_arm(nullptr);
    if (rc == 0 && cut_at == 0) {
      std::string d = "durable";
      for (uint32_t s : durable) d += " " + std::to_string(s);
      note(d);
    }
    note(rc == 0 ? "steps " + std::to_string(n) : "failed " + std::to_string(rc));
    _exit(rc == 0 ? 0 : 99);
  }
  close(p[1]);
  std::string all;
  char buf[4096];
  for (;;) {
    ssize_t n = read(p[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(buf, size_t(n));
  }
  close(p[0]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  size_t at = 0;
  while (at < all.size()) {
    size_t nl = all.find('\n', at);
    if (nl == std::string::npos) break;
    r.notes.push_back(all.substr(at, nl - at));
    at = nl + 1;
  }
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  if (r.code == SSKGFR_PC_EXIT) {
    r.end = CutRun::CUT;
  } else if (r.code == 0 && !r.notes.empty() && r.notes.back().rfind("steps ", 0) == 0) {
    r.end = CutRun::DONE;
    r.steps = uint32_t(std::stoul(r.notes.back().substr(6)));
    r.notes.pop_back();
    if (cut_at == 0 && !r.notes.empty() && r.notes.back().rfind("durable", 0) == 0) {
      std::string d = r.notes.back().substr(7);
      for (size_t i = 0; i < d.size();) {
        size_t j = d.find(' ', i + 1);
        if (j == std::string::npos) j = d.size();
        if (j > i + 1) r.durable.push_back(uint32_t(std::stoul(d.substr(i + 1, j - i - 1))));
        i = j;
      }
      r.notes.pop_back();
    }
  }
  return r;
}

// work returns 0 when it went as expected; keep and step are the seam's
// hooks (step sees every step, also while the run counts them).
inline CutRun power_cut_run(const std::string &root, uint32_t cut_at, const std::function<int(const Note &)> &work,
                            int (*keep)(const char *, int, void *) = nullptr, void *arg = nullptr,
                            void (*step)(char, uint32_t, int, void *) = nullptr) {
  return power_cut_run_armed(
      root, cut_at,
      [&](const Note &note, const Arm &arm) {
        arm();
        return work(note);
      },
      keep, arg, step);
}

}  // namespace qt

#endif
