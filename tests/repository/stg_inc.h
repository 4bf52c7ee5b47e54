// A staged incident as the staging tests write and read it: the incident
// layer's header (section 0, with the incident record of section 2 and the
// file record of section 5 inside) and a key array for section 4.
#ifndef QUILL_TESTS_REPOSITORY_STG_INC_H
#define QUILL_TESTS_REPOSITORY_STG_INC_H

#include "diag/incident/dbgrim.h"

struct stg_inc : dbgristih {
  dbgrika ika;
};

#endif
