// The purge-service table printed for the repository debug driver.
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/upkeep/dbgrup.h"

extern "C" {

// Prints dbgrupsvt twice, first with all columns and then as a shorter list of id, name, directory
// and pattern, stopping both times before the DBGRUP_SVC_END row because its null strings must not
// reach %s; a callback whose layer is absent shows as 0x0.
int dbgrupsvt_dump(dbgc *ctx) {
  dbgripdo_dbgout(ctx, "dbgrupsvt_dump begins:\n \n");
  for (const dbgrup_svcdef *s = dbgrupsvt; s->id != DBGRUP_SVC_END; ++s) {
    dbgripdo_dbgout(ctx, "   psid=%d, name=%s, adsid=%d, ", int(s->id), s->name, int(s->svcid));
    dbgripdo_dbgout(ctx, "path=[%s], flnm=[%s], pol=%d, fat=%d, ", s->dir, s->pattern, int(s->policy), int(s->fat));
    dbgripdo_dbgout(ctx, "flg=%d, keyw=[%s], cbf=0x%lx \n", int(s->flags), s->keyword, (unsigned long)s->cbf);
  }
  dbgripdo_dbgout(ctx, " \ndbgrupsvt_dump ends\n");
  for (const dbgrup_svcdef *s = dbgrupsvt; s->id != DBGRUP_SVC_END; ++s) {
    dbgripdmp::print(ctx, "dbgruppm: id=%d, name=%s, ", s->id, s->name);
    dbgripdmp::print(ctx, "     pathp=[%s], fname=[%s]\n", s->dir, s->pattern);
  }
  return 0xFFFF;
}

}  // extern "C"
