// Forgets the search path that sslpath keeps for the life of the process,
// so that a test reads the variable again; the copy it had is freed, as a
// process that runs many tests would otherwise leak one per test.
#ifndef QUILL_TESTS_OSD_SL_PATH_RESET_H
#define QUILL_TESTS_OSD_SL_PATH_RESET_H

#include "osd/sl.h"
#include "platform/runtime/slrt.h"

inline void qt_forget_search_path() {
  // The empty list is a static string; any other is the process's copy.
  if (slphinit == 1 && slorpath && *slorpath) ssMemFree(slorpath);
  slorpath = nullptr;
  slphinit = 0;
}

#endif
