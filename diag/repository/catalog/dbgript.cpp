// Listings of the catalogue's declarations and record sizes, and the dumps
// of the compiled-in staging definitions and file-name services.
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgripdmp.h"
#include "diag/repository/catalog/dbgripsn.h"
#include "kernel/kgapi.h"

namespace {

using dbgripdmp::print;

constexpr const char *kStars = "********************************************\n";
constexpr const char *kPlus35 = "+++++++++++++++++++++++++++++++++++\n";

// Keeps null out of the %s conversions: a missing prefix or description prints as an empty string.
const char *nz(const char *s) { return s ? s : ""; }

// Uses the section id directly as an index, so row n of dbgripstsect must describe section n; a
// misplaced row would print another section's name. An id at or past DBGRIPST_NSECT gives an empty
// name instead of a read beyond the table.
const char *section_name(uint32_t sid) {
  return sid < DBGRIPST_NSECT ? dbgripstsect[sid].name : "";
}

// A listing between two star lines; the heading may show the record
// maximum.
template <class F>
void between_stars(dbgc *ctx, const char *begin, const char *end, F &&body) {
  dbgripdo_dbgout(ctx, "%s", kStars);
  // The heading is itself the format, so a literal percent sign in it must be doubled. The record
  // maximum is passed even when the heading has no conversion for it, as in the relation listing.
  // The closing text goes through %s and is printed as it stands.
  dbgripdo_dbgout(ctx, begin, int(DBGRIP_MAX_RECORD));
  body();
  dbgripdo_dbgout(ctx, "%s", end);
  dbgripdo_dbgout(ctx, "%s", kStars);
}

}  // namespace

namespace dbgripdmp {

// Walks the table up to the row whose typ is DBGRIPSN_END; DBGRIPSN_COUNT only appears in the
// banner and does not bound the loop. A table passed in must therefore carry that end row.
void dump_fnamesvc(dbgc *ctx, const dbgripsnsd *tab) {
  print(ctx, "\n ");
  print(ctx, "\n+++++++++++++++++++++++++++++++++++\n");
  print(ctx, "+   DBGRIPSNSDFT array info (count=%d): \n", uint32_t(DBGRIPSN_COUNT));
  print(ctx, kPlus35);
  for (uint32_t i = 0; tab[i].typ != DBGRIPSN_END; ++i) {
    const dbgripsnsd &r = tab[i];
    // Rows must sit at the index equal to their typ: a row with typ 5 at index 4 raises an
    // internal error carrying 4 and 5. The banner and the earlier rows have been printed by then.
    if (r.typ != i)
      kgesin(ctx->gp, dbgc_fac(ctx), "dbgripdfns_1: dbgripsnsdft ill-formed", 2, KGE_NUM(i), KGE_NUM(r.typ));
    // A zero svc means the row has no service, so no lookup is made and the directory prints as
    // NULL. The same text appears when the service is found without a directory.
    const dbgfpsSvcDef *svc = r.svc ? dbgfps_get_svcdef_by_id(ctx, r.svc) : nullptr;
    print(ctx, "name:[%s], typ=%d, desc=[%s],fmt=[%s], dir=[%s] \n", r.name, r.typ, r.desc, r.fmt,
          svc && svc->dir ? svc->dir : "NULL");
    print(ctx, "  \n");
  }
}

}  // namespace dbgripdmp

extern "C" {

// ---------------------------------------------------------------------------
// Catalogue listings.

void dbgript_check_one_sty(dbgc *ctx, uint32_t rid, const char *fname, uint16_t recsz) {
  // The size is shown as a signed 16-bit number, so 0xFFFF prints as -1.
  dbgripdo_dbgout(ctx, "rid=%d, fname=%s, size=%d\n", int(rid), nz(fname), int(int16_t(recsz)));
}

// Compares nothing itself: the heading gives the record maximum and the reader holds the listed
// sizes against it. The first pass covers relations that are not views under their own rid, the
// second covers declared ones under DBGRIP_RID_END, so a declared relation that is not a view is
// listed twice.
void dbgript_check_sty_maxsize(dbgc *ctx) {
  between_stars(ctx, "Begin dbgript_check_sty_maxsize: check against MAX=%d\n", " \nEnd of dbgript_check_sty_maxsize\n", [&] {
    for (uint32_t r = 0; r < DBGRIP_RID_COUNT; ++r) {
      const dbgripri &ri = dbgriprit[r];
      if (ri.flag & DBGRIP_F_VIEW) continue;
      // The field array ends at the entry with a null fname, and a relation without an array adds
      // no lines.
      for (const dbgripfi *f = ri.fifp; f && f->fname; ++f) dbgript_check_one_sty(ctx, ri.rid, f->fname, f->recsz);
    }
    for (uint32_t r = 0; r < DBGRIP_RID_COUNT; ++r) {
      const dbgripri &ri = dbgriprit[r];
      if (!(ri.flag & DBGRIP_F_DECLARED)) continue;
      for (const dbgripfi *f = ri.fifp; f && f->fname; ++f)
        dbgript_check_one_sty(ctx, DBGRIP_RID_END, f->fname, f->recsz);
    }
  });
}

// Unlike the size listing this skips nothing, so views appear too. ri_f and ri_k are the addresses
// of the field and key tables, useful to see whether one is set but not to compare between builds.
void dbgript_dump_relation_declaration(dbgc *ctx) {
  between_stars(ctx, "dbgript_dump begin- DBGRIP relation declarations:\n \n", " \ndbgript_dump ends\n", [&] {
    for (uint32_t r = 0; r < DBGRIP_RID_COUNT; ++r) {
      const dbgripri &ri = dbgriprit[r];
      dbgripdo_dbgout(ctx, "   rid=%d, name=%s, ", int(ri.rid), nz(ri.rname));
      dbgripdo_dbgout(ctx, "ri_f=0x%lx, ri_k=0x%lx, est=%d \n", (unsigned long)ri.fifp, (unsigned long)ri.kifp,
                      int(ri.est));
    }
  });
}

// ---------------------------------------------------------------------------
// Staging metadata.

void dbgriptdsf_dump_staging_filedef(dbgc *ctx) {
  dbgripdo_dbgout(ctx, "%s", kStars);
  print(ctx, "dbgript: Staging File declarations:\n \n");
  // Bounded by DBGRIPST_NFILT, whereas dbgripdasfm_dump_all_stfilmd stops at the DBGRIPST_NONE
  // row; a new file type must suit both the count and the end row.
  for (uint32_t i = 0; i < DBGRIPST_NFILT; ++i) {
    const stfilmd &f = dbgripstfilt[i];
    print(ctx, "Object:[%s], fid=%d, nmpfx=[%s], desc=[%s], \n", f.name, f.fid, nz(f.prefix), f.desc);
    print(ctx, "       flg=0x%lx,", f.flg);
    print(ctx, "nmsid=%d, nmeid=%d, lver=%d, cver=%d\n", f.nmsid, f.nmeid, f.lver, f.cver);
  }
  print(ctx, " \ndbgriptdsf ends\n");
  dbgripdo_dbgout(ctx, "%s", kStars);
}

void dbgripdasfm_dump_all_stfilmd(dbgc *ctx) {
  dbgripdo_dbgout(ctx, "%s", kStars);
  print(ctx, "dbgrip: Staging File Metadata:\n \n");
  for (const stfilmd *f = dbgripstfilt; f->fid != DBGRIPST_NONE; ++f) {
    print(ctx, "Object:[%s], NamePrefix=[%s], fid=%d, nmsid=%d, ", f->name, nz(f->prefix), f->fid, f->nmsid);
    // Flags are decimal here but hexadecimal in dbgriptdsf_dump_staging_filedef, so 16 in this
    // listing is 0x10 in that one.
    print(ctx, "nmeid=%d, flg=%d, lver=%d, cver=%d \n \n", f->nmeid, f->flg, f->lver, f->cver);
    // A file type with a null fset gets its own lines and no sections. The set holds only section
    // ids, and the names are looked up in the section table.
    for (const stfset *s = f->fset; s && s->sid != DBGRIPST_NONE; ++s) {
      print(ctx, "  Section:[%s], sid=%d, desc=[%s], \n", section_name(s->sid), s->sid, nz(s->desc));
      print(ctx, "          order=%d, minocc=%d, maxocc=%d, flag=%d\n", s->order, s->minocc, s->maxocc, s->flag);
    }
    print(ctx, " \n \n");
  }
  print(ctx, " \nEnd of Staging Files \n");
  dbgripdo_dbgout(ctx, "%s", kStars);
}

void dbgripdsem_dump_stelmmd(dbgc *ctx, const stelmmd *e) {
  print(ctx, "    name=[%s], sid=%d, eid=%d, flg=%d, ", e->name, e->sid, e->eid, e->flg);
  print(ctx, "dtyp=%d, size=%d, aesz=%d, mxac=%d, doff=%d, \n", e->dtyp, e->size, e->aesz, e->mxac, e->doff);
  print(ctx, "         loff=%d, acof=%d subsid=%d\n", e->loff, e->acof, e->subsid);
}

// Accepts a null section: the banners are still printed, with an invalid-section line in place of
// the details and no elements.
void dbgripdssm_dump_stsecmd(dbgc *ctx, const stsecmd *sec) {
  print(ctx, "\n+++++++++++++++++++++++++++++++++++\n");
  print(ctx, "+   Staging Section Definition    +\n");
  print(ctx, kPlus35);
  if (sec) {
    print(ctx, "Section:[%s], sid=%d, desc=[%s], \n", sec->name, sec->sid, sec->desc);
    print(ctx, "        flg=%d, size=%d, ", sec->flg, sec->size);
    print(ctx, "lver=%d, cver=%d, ElmCount=%d, ", sec->lver, sec->cver, int16_t(sec->ElmCount));
  } else {
    print(ctx, "***### invalid Secp=%0xlx ###\n", uint64_t(0));
  }
  print(ctx, "  \n");
  print(ctx, "  ++++++++++++++++++++++++++++\n");
  print(ctx, "  +    Element Definition    +\n");
  print(ctx, "  ++++++++++++++++++++++++++++\n");
  // Runs to the element whose eid is DBGRIPST_NONE and does not consult ElmCount, so the printed
  // count can be checked against the elements listed below it.
  for (const stelmmd *e = sec ? sec->elm : nullptr; e && e->eid != DBGRIPST_NONE; ++e) dbgripdsem_dump_stelmmd(ctx, e);
}

void dbgripdfns_dump_fnamesvc(dbgc *ctx) { dbgripdmp::dump_fnamesvc(ctx, dbgripsnsdft); }

// Prints the file metadata first, since its section ids refer to the definitions that follow. The
// file-name services come last and can raise on a misplaced row, in which case the closing lines
// are not written.
void dbgripdasm_dump_all_stsecmd(dbgc *ctx) {
  dbgripdasfm_dump_all_stfilmd(ctx);
  dbgripdo_dbgout(ctx, "%s", kStars);
  print(ctx, "dbgrip: Staging Section definitions:\n \n");
  for (const stsecmd *s = dbgripstsect; s->sid != DBGRIPST_NONE; ++s) dbgripdssm_dump_stsecmd(ctx, s);
  dbgripdfns_dump_fnamesvc(ctx);
  print(ctx, " \nEnd of dbgriptdsf. \n");
  dbgripdo_dbgout(ctx, "%s", kStars);
}

// File types show up twice in the result: first as a short summary, then again with their sections
// from the second call.
void dbgriptdpsf_dump_portable_staging_md(dbgc *ctx) {
  dbgriptdsf_dump_staging_filedef(ctx);
  dbgripdasm_dump_all_stsecmd(ctx);
}

}  // extern "C"
