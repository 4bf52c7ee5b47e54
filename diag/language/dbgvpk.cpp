// Key=value lists of the commands that take them (CREATE INCIDENT, CREATE
// HOME, REGISTER INCIDENT FILE), checked against fixed key tables, and the
// help topics that HELP, HELP GXK and HELP ZMW record.
//
// A key may be written as a leading part of its name, in any case: the
// first row that begins with it is taken. Values are converted here, at
// parse time, so the interpreter copies only checked values.
#include <cctype>
#include <cstddef>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/language/dbgvp.h"
#include "diag/language/dbgvu.h"
#include "kernel/kgapi.h"
#include "platform/runtime/sldbgc.h"

namespace {

// Checks a parsed key=value list against the fixed table of its command, and turns help words into
// topic numbers. dbgvp_process_keylist finds the table through cmdtab, walks the list once to
// match, mark and convert each pair, then walks the table for required keys. Results stay in the
// list's own nodes: each gets its converted value and a pointer to its row, which holds the offset
// of the field in the command's record. Errors are recorded and answered with 0, so the caller has
// to mark the parse failed. The command id must be set in the context before the check starts.
constexpr int kErrNumber = 48467;
constexpr int kErrTwice = 48469;
constexpr int kErrMissing = 48496;
constexpr int kErrTooLong = 48499;
constexpr int kErrTime = 48800;
constexpr int kErrUnknown = 48803;

// ONCE makes a repeated key an error in the first pass of dbgvp_process_keylist, and REQUIRED
// makes an absent one an error in the second.
constexpr uint32_t kOR = DBGVP_KEY_ONCE | DBGVP_KEY_REQUIRED;
constexpr uint32_t kORB = kOR | DBGVP_KEY_BYREF;

#define INC(f) uint32_t(offsetof(dbgvpinchdr, f##_dbgvpinchdr))
// Arguments lie 65 bytes apart, one more than the 64 characters their rows allow, which leaves a
// byte for a terminator. ERROR_ARG3 uses k = 2, so it starts 130 bytes into the array and its
// length 4 bytes into arglen. If the element size of either array changes, the factor here has to
// change with it.
#define INCARG(k) uint32_t(offsetof(dbgvpinchdr, arg_dbgvpinchdr) + (k) * 65)
#define INCARGLEN(k) uint32_t(offsetof(dbgvpinchdr, arglen_dbgvpinchdr) + (k) * 2)
#define HOME(f) uint32_t(offsetof(dbgvphomedesc, f##_dbgvphomedesc))
#define IFILE(f) uint32_t(offsetof(dbgvpincfile, f##_dbgvpincfile))

// Ends a key table. The name is null here, so a search has to test for this row before it compares
// names.
constexpr dbgvpkeydef kEnd = {0, DBGVP_KEY_END, DBGVP_KEY_END, nullptr, 0, 0, 0, 0};

}  // namespace

extern "C" {

// Row order decides what a shortened key means: ERROR takes ERROR_FACILITY, and ERROR_ARG takes
// ERROR_ARG1. ERROR_ARG10 in full passes the ERROR_ARG1 row by, as it is longer than that name.
// The second column is the key number, which picks the seen bit; it must be unique within the
// table but need not follow the order of the names, as ERROR_ARG8 with 20 shows.
const dbgvpkeydef DBGVP_CMDID_CREATE_INCIDENT_ktab[] = {
    {kOR, 0, 0, "PROBLEM_KEY", DBGVP_KT_TEXT, 550, INC(probkey), INC(probkeylen)},
    {kOR, 1, 0, "ERROR_FACILITY", DBGVP_KT_TEXT, 10, INC(fac), INC(faclen)},
    {kOR, 2, 0, "ERROR_NUMBER", DBGVP_KT_UB4, 4, INC(errnum), 0},
    {kORB, 3, 0, "ERROR_MESSAGE", DBGVP_KT_TEXT, 1024, INC(errmsg), 0},
    {DBGVP_KEY_ONCE, 4, 0, "CREATE_TIME", DBGVP_KT_TIME, 20, INC(ctime), 0},
    {DBGVP_KEY_ONCE, 5, 0, "FLOOD_CONTROLLED", DBGVP_KT_UB4, 4, INC(flood), 0},
    {DBGVP_KEY_ONCE, 6, 0, "IMPACT", DBGVP_KT_UB4, 4, INC(impact), 0},
    {DBGVP_KEY_ONCE, 7, 0, "ERROR_ARG1", DBGVP_KT_TEXT, 64, INCARG(0), INCARGLEN(0)},
    {DBGVP_KEY_ONCE, 8, 0, "ERROR_ARG2", DBGVP_KT_TEXT, 64, INCARG(1), INCARGLEN(1)},
    {DBGVP_KEY_ONCE, 9, 0, "ERROR_ARG3", DBGVP_KT_TEXT, 64, INCARG(2), INCARGLEN(2)},
    {DBGVP_KEY_ONCE, 10, 0, "ERROR_ARG4", DBGVP_KT_TEXT, 64, INCARG(3), INCARGLEN(3)},
    {DBGVP_KEY_ONCE, 11, 0, "ERROR_ARG5", DBGVP_KT_TEXT, 64, INCARG(4), INCARGLEN(4)},
    {DBGVP_KEY_ONCE, 12, 0, "ERROR_ARG6", DBGVP_KT_TEXT, 64, INCARG(5), INCARGLEN(5)},
    {DBGVP_KEY_ONCE, 13, 0, "ERROR_ARG7", DBGVP_KT_TEXT, 64, INCARG(6), INCARGLEN(6)},
    {DBGVP_KEY_ONCE, 14, 0, "SIGNAL_COMPONENT", DBGVP_KT_TEXT, 64, INC(sigcomp), INC(sigcomplen)},
    {DBGVP_KEY_ONCE, 15, 0, "SIGNAL_SUBCOMPONENT", DBGVP_KT_TEXT, 64, INC(sigsub), INC(sigsublen)},
    {DBGVP_KEY_ONCE, 16, 0, "SUSPECT_COMPONENT", DBGVP_KT_TEXT, 64, INC(suscomp), INC(suscomplen)},
    {DBGVP_KEY_ONCE, 17, 0, "SUSPECT_SUBCOMPONENT", DBGVP_KT_TEXT, 64, INC(sussub), INC(sussublen)},
    {DBGVP_KEY_ONCE, 18, 0, "ECID", DBGVP_KT_TEXT, 64, INC(ecid), INC(ecidlen)},
    {DBGVP_KEY_ONCE, 19, 0, "FLAGS", DBGVP_KT_UB4, 4, INC(flags), 0},
    {DBGVP_KEY_ONCE, 20, 0, "ERROR_ARG8", DBGVP_KT_TEXT, 64, INCARG(7), INCARGLEN(7)},
    {DBGVP_KEY_ONCE, 21, 0, "ERROR_ARG9", DBGVP_KT_TEXT, 64, INCARG(8), INCARGLEN(8)},
    {DBGVP_KEY_ONCE, 22, 0, "ERROR_ARG10", DBGVP_KT_TEXT, 64, INCARG(9), INCARGLEN(9)},
    {DBGVP_KEY_ONCE, 23, 0, "ERROR_ARG11", DBGVP_KT_TEXT, 64, INCARG(10), INCARGLEN(10)},
    {DBGVP_KEY_ONCE, 24, 0, "ERROR_ARG12", DBGVP_KT_TEXT, 64, INCARG(11), INCARGLEN(11)},
    kEnd,
};

// PRODUCT is taken as PRODUCT_TYPE because that row comes first; PRODUCT_I is the shortest form
// that reaches PRODUCT_ID.
const dbgvpkeydef DBGVP_CMDID_CREATE_HOME_ktab[] = {
    {kORB, 0, 1, "BASE", DBGVP_KT_TEXT, 365, HOME(base), 0},
    {kORB, 1, 1, "PRODUCT_TYPE", DBGVP_KT_TEXT, 8, HOME(prodtype), 0},
    {kORB, 2, 1, "PRODUCT_ID", DBGVP_KT_TEXT, 30, HOME(prodid), 0},
    {kORB, 3, 1, "INSTANCE_ID", DBGVP_KT_TEXT, 30, HOME(instid), 0},
    kEnd,
};

const dbgvpkeydef DBGVP_CMDID_ADD_INCIDENTFILE_ktab[] = {
    {kORB, 0, 2, "filename", DBGVP_KT_TEXT, 64, IFILE(file), 0},
    {kOR, 1, 0, "incident_id", DBGVP_KT_SEQ, 8, IFILE(incid), 0},
    {DBGVP_KEY_ONCE | DBGVP_KEY_BYREF, 2, 2, "pathname", DBGVP_KT_TEXT, 444, IFILE(path), 0},
    kEnd,
};

// No row here is required, so the second pass of the check skips them all.
const dbgvpkeydef DBGVP_CMDID_SHOW_HOMES_ktab[] = {
    {DBGVP_KEY_ONCE | DBGVP_KEY_BYREF, 0, 3, "PRODUCT_TYPE", DBGVP_KT_TEXT, 8, HOME(prodtype), 0},
    {DBGVP_KEY_ONCE | DBGVP_KEY_BYREF, 1, 3, "PRODUCT_ID", DBGVP_KT_TEXT, 30, HOME(prodid), 0},
    {DBGVP_KEY_ONCE | DBGVP_KEY_BYREF, 2, 3, "INSTANCE_ID", DBGVP_KT_TEXT, 30, HOME(instid), 0},
    kEnd,
};

// Each index must equal the position of its entry, because dbgvp_process_keylist uses the number
// from dbgvp_get_cmdid as a subscript. A new command goes in front of the last entry and takes the
// next number.
const dbgvpcmdtab cmdtab[] = {
    {0, 0, DBGVP_CMD_CREATE_INCIDENT, DBGVP_CMDID_CREATE_INCIDENT_ktab},
    {0, 1, DBGVP_CMD_CREATE_HOME, DBGVP_CMDID_CREATE_HOME_ktab},
    {0, 2, DBGVP_CMD_ADD_INCIDENTFILE, DBGVP_CMDID_ADD_INCIDENTFILE_ktab},
    {0, 3, DBGVP_CMD_SHOW_HOMES, DBGVP_CMDID_SHOW_HOMES_ktab},
    {0, DBGVP_KEY_END, 0, nullptr},
};

// The compare covers only the characters given, so a text longer than the name has to be ruled out
// first. Against INSTANCE_ID, inst matches and INSTANCE_IDS does not.
int dbgvp_key_prefix(const char *given, const char *name) {
  size_t n = std::strlen(given);
  return n <= std::strlen(name) && lstmclo(given, name, n) == 0;
}

// A command without a table gets DBGVP_KEY_END, which a caller must test for before it subscripts
// cmdtab with the answer.
uint32_t dbgvp_get_cmdid(uint32_t cmdid) {
  for (const dbgvpcmdtab *c = cmdtab; c->index_dbgvpcmdtab != DBGVP_KEY_END; c++)
    if (c->cmdid_dbgvpcmdtab == cmdid) return c->index_dbgvpcmdtab;
  return DBGVP_KEY_END;
}

}  // extern "C"

namespace {

bool rowEnd(const dbgvpkeydef *k) {
  return k->keynum_dbgvpkeydef == DBGVP_KEY_END && k->group_dbgvpkeydef == DBGVP_KEY_END;
}

bool keyMatches(const char *given, const char *name) { return dbgvp_key_prefix(given, name) != 0; }

struct Checker {
  dbgc *ctx;
  kgsmp *gp() const { return ctx->gp; }
  // Both fail helpers return false so that a caller can record and leave in one statement; in
  // dbgvp_process_keylist that false becomes its 0.
  bool fail1(int err, const char *a) {
    kgerec1(gp(), dbgc_fac(ctx), err, KGE_STR(a));
    return false;
  }
  bool fail2(int err, const char *a, const char *b) {
    kgerec2(gp(), dbgc_fac(ctx), err, KGE_STR(a), KGE_STR(b));
    return false;
  }

  // The row decides the conversion, so def_dbgvpkeynode must be set before the call. The type
  // picks which member of value_dbgvpkeynode is filled, and a reader has to go by the same type.
  bool convert(dbgvpkeynode *n) {
    const dbgvpkeydef *d = n->def_dbgvpkeynode;
    const char *v = n->text_dbgvpkeynode;
    switch (d->type_dbgvpkeydef) {
      case DBGVP_KT_UB8:
      case DBGVP_KT_SEQ:
        if (!dbgvu_str_to_ub8(v, &n->value_dbgvpkeynode.ub8)) return fail2(kErrNumber, v, n->key_dbgvpkeynode);
        return true;
      case DBGVP_KT_SB8:
        if (!dbgvu_str_to_sb8(v, &n->value_dbgvpkeynode.sb8)) return fail2(kErrNumber, v, n->key_dbgvpkeynode);
        return true;
      case DBGVP_KT_UB4:
        if (!dbgvu_str_to_ub4(v, &n->value_dbgvpkeynode.ub4)) return fail2(kErrNumber, v, n->key_dbgvpkeynode);
        return true;
      case DBGVP_KT_TIME: {
        ldidate now{}, t{};
        static_assert(sizeof t == sizeof n->value_dbgvpkeynode.time, "a key's time is a 20-byte time stamp");
        // The current time is passed in to complete the text, so a failed clock read is recorded
        // in the same way as a time that cannot be read.
        if (sLdiGetDate(&now, LDI_TSTZ, 0, 0) || dbgvu_str_to_jtim(ctx, v, std::strlen(v), &now, &t))
          return fail2(kErrTime, v, n->key_dbgvpkeynode);
        std::memcpy(n->value_dbgvpkeynode.time, &t, sizeof t);
        return true;
      }
      case DBGVP_KT_TEXT: {
        size_t len = std::strlen(v);
        // The limit counts characters without the terminator: a PROBLEM_KEY of 550 passes, and one
        // of 551 is refused with its key and length. A long text is never cut to fit.
        if (len > d->max_dbgvpkeydef) {
          kgerec2(gp(), dbgc_fac(ctx), kErrTooLong, KGE_STR(n->key_dbgvpkeynode), KGE_NUM(len));
          return false;
        }
        // Only the pointer is stored, so the value lasts as long as the node's own text.
        n->value_dbgvpkeynode.text = v;
        return true;
      }
      default:
        return true;
    }
  }
};

}  // namespace

extern "C" {

// Returns 1 when the list is in order or there is nothing to check, that is, no list or a command
// without a table. It returns 0 at the first error, which leaves the nodes after the bad one
// without a row or a value.
int dbgvp_process_keylist(dbgc *ctx, dbgvpctx *pctx) {
  Checker ck{ctx};
  dbgvpkeylist *l = pctx->cmd_dbgvpctx.keylist_dbgvpcmd;
  uint32_t row = dbgvp_get_cmdid(pctx->cmd_dbgvpctx.cmdid_dbgvpcmd);
  if (!l || row == DBGVP_KEY_END) return 1;
  const dbgvpkeydef *tab = cmdtab[row].keys_dbgvpcmdtab;
  for (dbgvpkeynode *n = dbgvp_key_first(l); n; n = dbgvp_key_next(l, n)) {
    const dbgvpkeydef *d = tab;
    while (!rowEnd(d) && !keyMatches(n->key_dbgvpkeynode, d->name_dbgvpkeydef)) d++;
    if (rowEnd(d)) return ck.fail1(kErrUnknown, n->key_dbgvpkeynode);
    uint32_t num = d->keynum_dbgvpkeydef;
    // Key number 20 is bit 4 of byte 2, with the mask 0x10. The number is marked, not the
    // spelling, so ERROR_F and ERROR_FACILITY in one list are the same key given twice.
    uint8_t bit = uint8_t(1u << (num % 8));
    if ((l->seen_dbgvpkeylist[num / 8] & bit) && (d->bits_dbgvpkeydef & DBGVP_KEY_ONCE))
      return ck.fail1(kErrTwice, n->key_dbgvpkeynode);
    l->seen_dbgvpkeylist[num / 8] |= bit;
    n->type_dbgvpkeynode = d->type_dbgvpkeydef;
    n->def_dbgvpkeynode = d;
    if (!ck.convert(n)) return 0;
  }
  // This pass starts only after every pair has been matched and converted, so a bad value is
  // reported ahead of a missing key.
  for (const dbgvpkeydef *d = tab; !rowEnd(d); d++) {
    if (!(d->bits_dbgvpkeydef & DBGVP_KEY_REQUIRED)) continue;
    bool given = false;
    for (dbgvpkeynode *n = dbgvp_key_first(l); n && !given; n = dbgvp_key_next(l, n))
      given = keyMatches(n->key_dbgvpkeynode, d->name_dbgvpkeydef);
    if (!given) return ck.fail1(kErrMissing, d->name_dbgvpkeydef);
  }
  return 1;
}

// A subtopic of 0 leaves the one already recorded in place. The topic is stored as given,
// including the 0xFFFF that stands for unknown words.
uint32_t dbgvp_help(dbgvpctx *pctx, uint32_t topic, uint32_t subtopic) {
  dbgvpcmd &c = pctx->cmd_dbgvpctx;
  c.help_dbgvpcmd = topic;
  if (subtopic) c.helpsub_dbgvpcmd = subtopic;
  return c.help_dbgvpcmd;
}

}  // extern "C"

namespace {

// A null words pointer ends a table. Rows may share a topic, as SHOW HOMES, SHOW HOME and SHOW
// HOMEPATH share 47.
struct Topic {
  const char *words;
  uint32_t topic;
};

// Topics by their words (any case, words separated by one blank).
constexpr Topic kHelp[] = {
    {"", 30},
    {"EXTENDED", 56}, {"HIDDEN", 64}, {"SPOOL", 29}, {"SET TERMOUT", 2}, {"SET ECHO", 24},
    {"EXIT", 4}, {"SHOW CATALOG", 9}, {"SHOW ALERT", 16}, {"HOST", 19}, {"QUERY", 13},
    {"SELECT", 78}, {"DESCRIBE", 12}, {"RUN", 18}, {"SET HOMES", 10}, {"SET HOME", 10},
    {"SET HOMEPATH", 10}, {"DEFINE", 21}, {"UNDEFINE", 22}, {"LIST DEFINE", 23},
    {"SHOW INCIDENT", 14}, {"SHOW INCIDENTS", 14}, {"IMPORT", 27}, {"EXPORT", 28}, {"HELP", 30},
    {"SHOW INCDIR", 34}, {"SWEEP", 33}, {"CREATE REPORT", 36}, {"CREATE STAGING XMLSCHEMA", 70},
    {"SHOW REPORT", 35}, {"SHOW HM_RUN", 39}, {"SET CONTROL", 40}, {"SHOW CONTROL", 41},
    {"SHOW TRACE", 6}, {"SHOW TRACEFILE", 7}, {"SHOW TRACEFILES", 7}, {"SHOW TRACEMAP", 8},
    {"SET BROWSER", 37}, {"SET EDITOR", 44}, {"SET ARRAYSIZE", 42}, {"SET COLUMN", 38},
    {"SET BASE", 45}, {"SHOW BASE", 46}, {"SHOW HOMES", 47}, {"SHOW HOME", 47},
    {"SHOW HOMEPATH", 47}, {"MERGE ALERT", 49}, {"MERGE FILE", 50}, {"ECHO", 5}, {"PURGE", 55},
    {"SHOW PROBLEM", 15}, {"SHOW PROBLEMS", 15}, {"CREATE HOME", 57}, {"CREATE INCIDENT", 58},
    {"REGISTER INCIDENT FILE", 59}, {"VIEW", 63}, {"BEGIN BACKUP", 65}, {"END BACKUP", 66},
    {"REPAIR", 68}, {"REPAIR RELATION", 68}, {"REPAIR SCHEMA", 68}, {"MIGRATE", 74},
    {"MIGRATE RELATION", 73}, {"MIGRATE SCHEMA", 74}, {"DELETE", 76}, {"UPDATE", 77},
    {"INSERT", 75}, {"CREATE VIEW", 81}, {"DROP VIEW", 82}, {"SHOW DUMP", 83},
    {"SHOW SECTION", 84}, {"CD", 67}, {nullptr, 0},
};
// Topic numbers are counted per table: 6 is CREATE INCIDENT here and SHOW TRACE in kHelp, so a
// topic has a meaning only together with its command id.
constexpr Topic kHelpGxk[] = {
    {"", 7}, {"CREATE INCIDENT", 6}, {"EXECUTE ACTION", 4}, {"SET INCIDENT", 1},
    {"SET PARAMETER", 5}, {"SHOW ACTIONS", 2}, {"SHOW AVAILABLE ACTIONS", 3}, {nullptr, 0},
};
constexpr Topic kHelpZmw[] = {
    {"", 22}, {"ADD", 2}, {"ADD FILE", 6}, {"ADD NEW INCIDENTS", 21}, {"CHECK REMOTE KEYS", 13},
    {"COPY IN FILE", 10}, {"COPY OUT FILE", 11}, {"CREATE PACKAGE", 1}, {"DELETE PACKAGE", 25},
    {"FINALIZE PACKAGE", 16}, {"GET MANIFEST", 9}, {"GET METADATA", 20}, {"GET REMOTE KEYS", 12},
    {"GENERATE PACKAGE", 17}, {"PACK", 24}, {"REMOVE", 4}, {"REMOVE FILE", 7},
    {"SET CONFIGURATION", 19}, {"SHOW CONFIGURATION", 15}, {"SHOW FILES", 8},
    {"SHOW INCIDENTS", 5}, {"SHOW PACKAGE", 26}, {"UNPACK FILE", 18}, {"UNPACK PACKAGE", 27},
    {"USE REMOTE KEYS", 14}, {nullptr, 0},
};

// The lengths must agree too, so help words cannot be shortened as keys can: SHOW INC finds no
// topic.
bool sameWords(const char *a, const char *b) {
  size_t n = std::strlen(a);
  return n == std::strlen(b) && (n == 0 || lstmclo(a, b, n) == 0);
}

}  // namespace

// Any command id but the two named ones searches kHelp, and null words count as none. The words
// show incidents give 14 for HELP but 5 for HELP ZMW; words that no row has give 0xFFFF.
extern "C" uint32_t dbgvp_help_topic(uint32_t cmdid, const char *words) {
  const Topic *t = cmdid == DBGVP_CMD_HELP_GXK ? kHelpGxk : cmdid == DBGVP_CMD_HELP_ZMW ? kHelpZmw : kHelp;
  for (; t->words; t++)
    if (sameWords(words ? words : "", t->words)) return t->topic;
  return 0xFFFF;
}
