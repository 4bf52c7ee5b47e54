#include "lang_env.h"
#include "diag/language/dbgve.h"
#include "diag/language/dbgvp.h"

TEST(Smoke, Dump) {
  dbgc *c = lt::ctx();
  dbgve_pred *root = nullptr;
  kghds *heap = nullptr;
  int rc = dbgvepp_parse_pred(c, "a = 1 and b like 'x%'", &root, DBGVE_NOT_CANNED, &heap);
  EXPECT_EQ(rc, 1) << lt::errors() << " " << lt::top();
  lt::Capture cap;
  dbgved_dump(c, root);
  EXPECT_EQ(lt::Capture::text(), "(a)(1) = (b)(x%)(like) AND \n");
  EXPECT_EQ(dbgvec_cleanup(c, root, &heap), 1);
  EXPECT_EQ(heap, nullptr);
}
