// The compiled-in staging definitions and their lookups.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "diag/repository/catalog/dbgripst.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/repository/catalog/dbgrip_up.h"

#pragma weak dbgrimswcb_sweep_cb

namespace {

// Describes, as constant tables, how each staged record maps to document elements, and finds rows
// in those tables by name. A file type row points to the set of sections it may hold, a section
// row to its elements, and an element row gives the offset, width and slots of one field, or the
// section nested in it. The reader walks these rows to place values, so a wrong offset or size
// here turns into a write to the wrong place in a record. Tables end with a NONE or 0xFFFF row,
// and the lookups depend on that row being there.
constexpr uint32_t NONE = DBGRIPST_NONE;

// Sizes and offsets are narrowed to int16_t, so a field described here has to lie below 32768
// bytes into its record. An offset of -1 in loff or acof means there is no such slot.
#define ELM(sid, eid, name, desc, dtyp, size, aesz, mxac, doff, loff, acof, sub, minocc)      \
  {sid, eid, 0, name, desc, dtyp, int16_t(size), int16_t(aesz), int16_t(mxac), int16_t(doff), \
   int16_t(loff), int16_t(acof), sub, minocc}
// A scalar without a length slot, and one with the slot named after it.
#define SC(sid, eid, name, desc, dtyp, R, f) \
  ELM(sid, eid, name, desc, dtyp, sizeof(R::f), sizeof(R::f), 0, offsetof(R, f), -1, -1, NONE, 1)
// Pastes _len onto the field name, so a record using this macro must declare that slot beside the
// field: creatm needs creatm_len.
#define SL(sid, eid, name, desc, dtyp, R, f)                                              \
  ELM(sid, eid, name, desc, dtyp, sizeof(R::f), sizeof(R::f), 0, offsetof(R, f),         \
      offsetof(R, f##_len), -1, NONE, 1)
// Element loops stop on the eid of 0xFFFF, not on ElmCount.
#define EEND ELM(NONE, 0xFFFF, nullptr, nullptr, 0, 0, 0, 0, 0, -1, -1, NONE, 0)

constexpr uint32_t UB4 = DBGRM_T_UB4, SEQ = DBGRM_T_SEQ, JTIM = DBGRM_T_JTIM,
                   TEXT = DBGRM_T_TEXT, BFILE = DBGRM_T_BFILE;

// The creation time has no length slot here. The reader therefore takes only a time element for it
// and raises on SYSTIMESTAMP, which can only be expressed through a slot.
const stelmmd stih_elm[] = {
    ELM(0, 0, "iid_dbgristih", "incident ID", SEQ, 8, 8, 0, DBGRIPST_STIH_IID, -1, -1, NONE, 1),
    ELM(0, 1, "pid_dbgristih", "problem ID", SEQ, 8, 8, 0, DBGRIPST_STIH_PID, -1, -1, NONE, 1),
    ELM(0, 2, "pkey_dbgristih", "problem key", TEXT, DBGRIPST_STIH_PKEY_SIZE, DBGRIPST_STIH_PKEY_SIZE, 0,
        DBGRIPST_STIH_PKEY, DBGRIPST_STIH_PKEY_LEN, -1, NONE, 1),
    ELM(0, 3, "creatm_dbgristih", "creation timestamp", JTIM, sizeof(ldidate), sizeof(ldidate), 0,
        DBGRIPST_STIH_CREATM, -1, -1, NONE, 1),
    EEND,
};

const stelmmd argt_elm[] = {
    ELM(1, 0, "value_dbgriargt", "argument value", TEXT, sizeof(dbgriargt::text),
        sizeof(dbgriargt::text), 0, offsetof(dbgriargt, text), offsetof(dbgriargt, len), -1, NONE,
        1),
    EEND,
};

// Text sizes are the whole arrays, so a value may fill its field with no terminating zero, and the
// length slot is what tells its end. The error arguments nest section 1 with a stride of
// sizeof(dbgriargt): with its 2-byte length and 65 characters padded to 68 bytes, argument 3
// starts 204 bytes into errargv.
const stelmmd cr_elm[] = {
    SC(2, 0, "iid_dbgricr", "incident ID", SEQ, dbgricr, iid),
    SC(2, 1, "pid_dbgricr", "problem ID", SEQ, dbgricr, pid),
    SL(2, 2, "creatm_dbgricr", "creation timestamp", JTIM, dbgricr, creatm),
    SL(2, 3, "clostm_dbgricr", "closing timestamp", JTIM, dbgricr, clostm),
    SC(2, 4, "status_dbgricr", "incident status", UB4, dbgricr, status),
    SC(2, 5, "flags_dbgricr", "incident flags", UB4, dbgricr, flags),
    SC(2, 6, "fldctl_dbgricr", "flood controlled? - 0=FALSE, 1=TRUE", UB4, dbgricr, fldctl),
    SL(2, 7, "errfac_dbgricr", "error facility", TEXT, dbgricr, errfac),
    SC(2, 8, "errnum_dbgricr", "error number", UB4, dbgricr, errnum),
    ELM(2, 9, "errargv_dbgricr", "error arguments", 0, sizeof(dbgricr::errargv), sizeof(dbgriargt),
        12, offsetof(dbgricr, errargv), -1, -1, DBGRIPST_SID_ARGT, 0),
    SL(2, 10, "sigcmp_dbgricr", "signal component name", TEXT, dbgricr, sigcmp),
    SL(2, 11, "sigsubcmp_dbgricr", "signal subcomponent name", TEXT, dbgricr, sigsubcmp),
    SL(2, 12, "suspcmp_dbgricr", "suspect component name", TEXT, dbgricr, suspcmp),
    SL(2, 13, "suspsubcmp_dbgricr", "suspect subcomponent name", TEXT, dbgricr, suspsubcmp),
    SL(2, 14, "ecid_dbgricr", "ECID for operation", TEXT, dbgricr, ecid),
    SC(2, 15, "impact_dbgricr", "impact type ID", UB4, dbgricr, impact),
    EEND,
};

const stelmmd kr_elm[] = {
    SC(3, 0, "iid_dbgrikr", "incident id", SEQ, dbgrikr, iid),
    SC(3, 1, "flags_dbgrikr", "incident key flags", UB4, dbgrikr, flags),
    SL(3, 2, "kname_dbgrikr", "incident key name", TEXT, dbgrikr, kname),
    SL(3, 3, "value_dbgrikr", "incident key value", TEXT, dbgrikr, value),
    EEND,
};

// Each key is a nested section 3 record. The count slot receives the index of the key just read
// plus one, so three keys in a row leave 3 there.
const stelmmd ka_elm[] = {
    SC(4, 0, "iid_dbgrika", "incident ID", SEQ, dbgrika, iid),
    ELM(4, 1, "ikr_dbgrika", "incident key record", 0, sizeof(dbgrika::keys), sizeof(dbgrikr),
        DBGRIKA_MAX, offsetof(dbgrika, keys), -1, offsetof(dbgrika, count), DBGRIPST_SID_KR, 0),
    EEND,
};

const stelmmd fr_elm[] = {
    SC(5, 0, "iid_dbgrifr", "incident ID", SEQ, dbgrifr, iid),
    SC(5, 1, "ownid_dbgrifr", "incident file owner ID", UB4, dbgrifr, ownid),
    SC(5, 2, "flags_dbgrifr", "file flags", UB4, dbgrifr, flags),
    SL(5, 3, "bfile_dbgrifr", "bfile information", BFILE, dbgrifr, bfile),
    EEND,
};

// The header comes first and the incident record second, once each. Key arrays and file records
// may follow in any number and order, or be absent.
const stfset inc_set[] = {
    {1, DBGRIPST_SID_STIH, "incident header info", 1, 1, 1, 0},
    {1, DBGRIPST_SID_CR, "incident record info", 2, 1, 1, 0},
    {1, DBGRIPST_SID_KA, "incident key array", NONE, 0, DBGRIPST_UNBOUNDED, 0},
    {1, DBGRIPST_SID_FR, "incident files", NONE, 0, DBGRIPST_UNBOUNDED, 0},
    {1, NONE, nullptr, 0, 0, 0, 0},
};
const stfset inc2_set[] = {
    {2, DBGRIPST_SID_KA, "incident key array", NONE, 0, DBGRIPST_UNBOUNDED, 0},
    {2, DBGRIPST_SID_FR, "incident files", NONE, 0, DBGRIPST_UNBOUNDED, 0},
    {2, NONE, nullptr, 0, 0, 0, 0},
};
const stfset hm_set[] = {
    {1, DBGRIPST_SID_CR, "incident record info", 1, 1, 1, 0},
    {3, NONE, nullptr, 0, 0, 0, 0},
};
const stfset old_set[] = {
    {0, NONE, nullptr, 0, 0, 0, 0},
};

// Leaves out the end row: kr_elm has five rows and gives 4.
template <size_t N>
constexpr int32_t count(const stelmmd (&)[N]) {
  return int32_t(N - 1);
}

}  // namespace

extern "C" {

// The callback is a weak symbol, so this is null when the incident layer is not linked in. The
// file type rows hold the slot's address, so a callback stored here later is seen through the
// constant table.
dbgripstswcb *dbgripst_swcb_slot = dbgrimswcb_sweep_cb;

// Rows must stay in section id order, because the reader finds a nested section by indexing with
// subsid. A top-level section is accepted from lver to cver, but a nested one only at exactly
// cver. Raise cver together with any change the older reader could not follow.
const stsecmd dbgripstsect[DBGRIPST_NSECT + 1] = {
    {0, "dbgristih", "incident header", 0, DBGRIPST_STIH_SIZE, 1, 1, count(stih_elm), stih_elm, 0},
    {1, "dbgriargt", "error argument type", 0, sizeof(dbgriargt), 1, 1, count(argt_elm), argt_elm,
     0},
    {2, "dbgricr", "incident record", 0, sizeof(dbgricr), 1, 1, count(cr_elm), cr_elm, 0},
    {3, "dbgrikr", "incident key record", 0, sizeof(dbgrikr), 1, 1, count(kr_elm), kr_elm, 0},
    {4, "dbgrika", "incident key array", 0, sizeof(dbgrika), 1, 1, count(ka_elm), ka_elm, 0},
    {5, "dbgrifr", "incident files", 0, sizeof(dbgrifr), 1, 1, count(fr_elm), fr_elm, 0},
    {NONE, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, 0},
};

// The name is also the tag of the object element, which the reader compares with exact case.
const stfilmd dbgripstfilt[DBGRIPST_NFILT + 1] = {
    {0, "OldStyle_Incident", nullptr, "Old style incident definition", 2, 0, DBGRIPST_FF_OLDSTYLE,
     1, 1, nullptr, old_set, 0},
    {1, "Incident", "inc", "incident object definition", 2, 0, 0, 1, 1, &dbgripst_swcb_slot,
     inc_set, 1},
    {2, "Incident_2", "inc2", "incident object definition II", 5, 0, 0, 1, 1, &dbgripst_swcb_slot,
     inc2_set, 2},
    {3, "Health_Monitor", "hm", "health monitor object definition", 2, 0, 0, 1, 1, nullptr,
     hm_set, 0x100},
    {NONE, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, 0},
};

// Compares len bytes, so the name need not be zero-terminated. A length of zero would match the
// first row, so callers test for an empty name beforehand.
const stsecmd *dbgripfsn_find_section_by_name(dbgc *, const char *name, size_t len) {
  for (const stsecmd *s = dbgripstsect; s->sid != NONE; ++s)
    if (strncmp(s->name, name, len) == 0) return s;
  return nullptr;
}

// Takes a null section as having no elements, and needs a non-zero length as the section lookup
// does.
const stelmmd *dbgripfen_find_element_by_name(dbgc *, const stsecmd *sec, const char *name,
                                              size_t len) {
  if (!sec) return nullptr;
  for (const stelmmd *e = sec->elm; e->eid != 0xFFFF; ++e)
    if (strncmp(e->name, name, len) == 0) return e;
  return nullptr;
}

// Ignores case, and returns null for a null or unknown name.
const stfilmd *dbgripffn_find_fid_by_name(dbgc *, const char *name) {
  if (!name) return nullptr;
  for (const stfilmd *f = dbgripstfilt; f->fid != NONE; ++f)
    if (strcasecmp(f->name, name) == 0) return f;
  return nullptr;
}

// The format must hold a single conversion that stores an unsigned int, such as %u: text inc_42
// with format inc_%u gives 42. On failure *id is left as it was.
int dbgripxufid_extract_ufid(const char *text, const char *fmt, uint64_t *id) {
  unsigned int v = 0;
  if (!text || !fmt || sscanf(text, fmt, &v) != 1) return 0;
  *id = uint64_t(v);
  return 1;
}

}  // extern "C"
