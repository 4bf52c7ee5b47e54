// A generic context with a real top heap for the container tests (the heap
// tests' host), with the list-check event and internal errors made easy to
// look at.
#ifndef QUILL_TESTS_KERNEL_KGG_HOST_H
#define QUILL_TESTS_KERNEL_KGG_HOST_H

#include "kgh_host.h"

#include <functional>
#include <string>

class KggHost {
 public:
  KggHost();
  kgsmp *ctx() { return host_.ctx(); }
  kghds *heap() { return host_.top(); }
  kghtest::Host &heaps() { return host_; }
  const std::string &trace() const { return host_.trace(); }
  void clearTrace() { host_.ClearTrace(); }
  // Sets the level of the list-check event (0: not set).
  void setListCheckEvent(int32_t level);
  // Out of memory becomes an error a handler can catch (it is fatal for a
  // host without latches).
  void latches();
  // Runs fn in a protected block; answers the error number that unwound
  // (0 when none) and, for a named internal error, its name. The errors are
  // cleared afterwards.
  int raises(const std::function<void()> &fn, std::string *name = nullptr);
  // The first argument of the last error raises() saw when it was a number
  // (the code of a numbered internal error), else -1.
  int64_t code = -1;
  int32_t internalError() const { return host_.ctx()->kgsfpt_->internal_error; }
  int32_t outOfMemory() const { return host_.ctx()->kgsfpt_->process_memory_error; }

 private:
  mutable kghtest::Host host_;
  kgsf *table() { return const_cast<kgsf *>(host_.ctx()->kgsfpt_); }
};

#endif
