// A child process that keeps swapping a directory for a symbolic link and
// back, as fast as it can, so that code which checks a path and then looks
// it up again by name meets the link between the two.
#ifndef QUILL_TESTS_SUPPORT_LINKSWAP_H
#define QUILL_TESTS_SUPPORT_LINKSWAP_H

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qt {

class LinkSwapper {
 public:
  // dir is moved aside to dir + ".real" and a link to target put in its
  // place, over and over; the destructor stops the child and puts the
  // directory back.
  LinkSwapper(const std::string &dir, const std::string &target)
      : dir_(dir), aside_(dir + ".real") {
    const char *d = dir_.c_str(), *a = aside_.c_str(), *t = target.c_str();
    pid_ = fork();
    if (pid_ == 0) {
      for (;;) {
        if (rename(d, a) != 0) continue;
        (void)symlink(t, d);
        (void)unlink(d);
        (void)rename(a, d);
      }
    }
  }
  ~LinkSwapper() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int st;
      waitpid(pid_, &st, 0);
    }
    struct stat ls;
    if (lstat(dir_.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode)) unlink(dir_.c_str());
    if (lstat(dir_.c_str(), &ls) != 0) rename(aside_.c_str(), dir_.c_str());
  }
  bool started() const { return pid_ > 0; }
  LinkSwapper(const LinkSwapper &) = delete;
  LinkSwapper &operator=(const LinkSwapper &) = delete;

 private:
  std::string dir_, aside_;
  pid_t pid_ = -1;
};

}  // namespace qt

#endif
