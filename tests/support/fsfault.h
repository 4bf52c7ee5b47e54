// Failures of the OS layer's file opens, made through its fault seam: the
// tests run as root, whom a directory's or file's mode does not stop.
#ifndef QUILL_TESTS_SUPPORT_FSFAULT_H
#define QUILL_TESTS_SUPPORT_FSFAULT_H

#include <string>

namespace qt {

// While it lives, every open through the seam of a path under `prefix`
// whose flags hold all of `flags` (O_CREAT: creating; O_RDWR: opening for
// update) fails with `err`. One at a time.
class FailOpens {
 public:
  FailOpens(const std::string &prefix, int flags, int err);
  ~FailOpens();
  FailOpens(const FailOpens &) = delete;
  FailOpens &operator=(const FailOpens &) = delete;
  // Opens refused so far.
  int hits() const;
};

}  // namespace qt

#endif
