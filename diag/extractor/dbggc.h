// General configuration: name-value items that each registered source adds
// to the current trace, one typed record per item inside dump groups.
#ifndef QUILL_DIAG_EXTRACTOR_DBGGC_H
#define QUILL_DIAG_EXTRACTOR_DBGGC_H

#include <cstdint>

#include "diag/core/dbgc_up.h"

extern "C" {

enum : uint32_t {
  DBGGC_OPT_NOGC = 0x100,            // options word: no general configuration
  DBGGC_CAT_UT = 1024,               // the unit-test category
  DBGGC_COMP = 0x1050006,            // diag_fmwk
  DBGGC_ATTR_NAME = 0x1060021,
  DBGGC_ATTR_VALUE = 0x1060022,
  DBGGC_ATTR_SOURCE = 0x1060023,
  DBGGC_ATTR_CATEGORY = 0x1060024,
  DBGGC_DESC = 513,
};
constexpr int32_t DBGGC_CAT_ALL = -1;

struct dbggcCapState {
  dbgc *ctx;
  int32_t category;
  uint32_t running;                  // a source's callback is running
};

typedef int dbggcSourceCbf(dbgc *ctx, void *state, const char *source);

int dbggcCaptureConfigCat(dbgc *ctx, int32_t category);
// The next GeneralConfigurationSource of any library after *iter (0 to
// start): its capture callback and name; 0 at the end.
int dbggcsGetNext(dbgc *ctx, uint32_t *iter, dbggcSourceCbf **cb, const char **name);
int dbggcAddConfItem(dbggcCapState *st, int32_t category, const char *source, const char *name, uint16_t namelen,
                     const char *value, uint16_t valuelen);
int dbggcShouldCapCategory(const dbggcCapState *st, int32_t category);

}  // extern "C"

#endif
