// View texts to view definitions: the split of a create-view statement,
// the build of the relation entry, field entries, row-source templates and
// view information, hints, function texts, the parse through the
// parsed-view cache with its deep copy, and the view fetch service.
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgripv.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/language/dbgvapi.h"
#include "diag/repository/catalog/dbgriprs.h"
#include "kernel/kgapi.h"

// Turns the text of a view into a relation definition and serves the engine's fetch calls on the
// result. A parse runs from dbgrippvc_parse_view_via_cache, which looks in the cache, to
// dbgrippv_parse_view, which gets and parses the text, to dbgripbvd_build_viewdef, which fills
// fields, hints, row sources and clauses from the parsed statement. A cached definition lives on
// its handle's heap, so the caller receives a deep copy on its own heap before the reference is
// dropped. Where a parsed statement or handle is held, the work runs under dbgc_protect, so that
// it is released before the error is raised again.
extern "C" const dbgriphintdef hints[DBGRIPV_NHINTS] = {
    {0, "join_order(asc)"},     {1, "join_order(dsc)"},     {2, "join_exists(asc)"},
    {3, "join_exists(dsc)"},    {4, "join_notexists(asc)"}, {5, "join_notexists(dsc)"},
    {6, "group_by(asc)"},       {7, "group_by(dsc)"},       {8, "disable_group_by_check"},
};

namespace {

using dbgcfr::gp;

constexpr uint32_t kMaxArgs = 32;
constexpr uint16_t kCreateView = 81;

// Takes a length, so s need not be terminated; the copy gets its own terminator in the extra byte.
char *dup_n(dbgc *ctx, kghds *heap, const char *s, size_t n, const char *comment) {
  auto *c = static_cast<char *>(kghalf(gp(ctx), heap, n + 1, 0, 0, comment));
  memcpy(c, s, n);
  c[n] = '\0';
  return c;
}
// Null stays null, so optional strings such as a missing where clause or column name can be passed
// straight through.
char *dup(dbgc *ctx, kghds *heap, const char *s, const char *comment) {
  return s ? dup_n(ctx, heap, s, strlen(s), comment) : nullptr;
}

bool caseeq(const char *a, const char *b) {
  // Two nulls count as equal, a null and a string do not.
  if (!a || !b) return a == b;
  for (; *a && *b; ++a, ++b)
    if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
  // The loop stops at the shorter string, so "ab" against "abc" ends here with '\0' against 'c'
  // and is unequal.
  return *a == *b;
}

// The parser reports failure by its return value and keeps the error; this raises it. The
// statement and its heap go into the caller's variables, which must outlive the raise so that
// free_stmt can release them.
void parse_stmt(dbgc *ctx, const char *text, dbgvpctx **pc, kghds **ph) {
  if (!dbgveps_parse_select(ctx, text, pc, ph)) kgerse(gp(ctx));
}

// Frees a parsed statement without losing an error already on the stack.
void free_stmt(dbgc *ctx, dbgvpctx **pc, kghds **ph) {
  if (!*pc && !*ph) return;
  dbgc_protect(ctx, [&] { dbgvecs_cleanup_select(ctx, pc, ph); });
  *pc = nullptr;
  *ph = nullptr;
}

// Fills d from the statement. Builders copy each string they keep from d, because the statement is
// freed once the build is over.
void describe(dbgc *ctx, dbgvpctx *pc, dbgrxsel *d) {
  if (!dbgvpsd_select_desc(pc, d)) kgesin(gp(ctx), dbgc_fac(ctx), "dbgripbvd_0: not a select", 0);
}

// The catalogue entry a definition belongs to, if any.
const dbgripri *cat_of(const dbgripri *def) {
  // A link already held in the view block wins over the lookup by rid, which needs both the
  // catalogued flag and an id inside the table.
  if (def->vifp && def->vifp->cat) return def->vifp->cat;
  if ((def->flag & DBGRIP_F_CATALOGUED) && def->rid < DBGRIP_RID_COUNT) return &dbgriprit[def->rid];
  return nullptr;
}

// Returns the definition's view block, creating it on first use with its catalogue link set. An
// existing block is returned as it stands, so whoever builds into a copied definition must first
// give it a block of its own.
dbgripvif *own_vif(dbgc *ctx, kghds *heap, dbgripri *def) {
  if (!def->vifp) {
    const dbgripri *cat = cat_of(def);
    def->vifp = static_cast<dbgripvif *>(kghalf(gp(ctx), heap, sizeof(dbgripvif), 1, 0, "dbgripri mutable"));
    def->vifp->cat = cat;
  }
  return def->vifp;
}

// The first "select" standing as a word: a view or column name may hold
// the letters too.
const char *find_select(const char *lower) {
  for (const char *p = strstr(lower, "select"); p; p = strstr(p + 1, "select")) {
    // In "create view selected_rows as select a from t" the first hit is followed by 'e' and is
    // passed over; "my_select" fails on the '_' before it. The test for the start of the text
    // comes first so that p[-1] is not read there.
    bool before = p == lower || !(isalnum(static_cast<unsigned char>(p[-1])) || p[-1] == '_' || p[-1] == '$');
    unsigned char a = static_cast<unsigned char>(p[6]);
    bool after = !(isalnum(a) || a == '_' || a == '$');
    if (before && after) return p;
  }
  return nullptr;
}

// Function text writer with the 1024-byte bound.
struct FnText {
  char buf[DBGRIPV_FUNC_BUF];
  size_t n = 0;
  bool over = false;
  void put(const char *s, size_t len) {
    // One byte stays reserved for the terminator, so at most 1023 characters fit. Once a piece is
    // refused, later ones are refused too, even if short, so the text cannot continue with a gap;
    // the caller tests over once at the end.
    if (over || n + len >= sizeof buf) {
      over = true;
      return;
    }
    memcpy(buf + n, s, len);
    n += len;
    buf[n] = '\0';
  }
  void put(const char *s) { put(s, strlen(s)); }
  void ch(char c) { put(&c, 1); }
};

// dbgripifn holds its two names inline, so a plain structure assignment is already a full copy.
void copy_ifn(dbgc *ctx, kghds *heap, dbgripifn **dst, const dbgripifn *src) {
  if (!src) {
    *dst = nullptr;
    return;
  }
  *dst = static_cast<dbgripifn *>(kghalf(gp(ctx), heap, sizeof(dbgripifn), 0, 0, "dbgripifn"));
  **dst = *src;
}

// The select text and column list of a definition's own create-view text,
// its parsed statement handed back: the select part of that statement is
// the view's select, so it need not be parsed a second time.
void vtext_parsed(dbgc *ctx, kghds *heap, const char *name, dbgripviewrec *rec, dbgripcl *cl, const dbgripri *def,
                  dbgvpctx **pc, kghds **ph) {
  // The length is tested before the copy: 64 characters and the terminator exactly fill the
  // 65-byte name field, and the value then fits the 16-bit namelen.
  size_t nl = strlen(name);
  if (nl > DBGRIPV_NAME_MAX) kgesec2(gp(ctx), dbgc_fac(ctx), DBGRIPV_ERR_TOOLONG, KGE_STR(name), KGE_NUM(nl));
  memcpy(rec->name, name, nl + 1);
  rec->namelen = uint16_t(nl);
  parse_stmt(ctx, def->vtext, pc, ph);
  dbgrxsel d;
  describe(ctx, *pc, &d);
  // A plain select parses as well but names no object, so it is turned down here as having no
  // view.
  if (!d.object) kgesec1(gp(ctx), dbgc_fac(ctx), DBGRIPV_ERR_NOVIEW, KGE_STR(name));
  char text[DBGRIPV_STMT_BUF];
  char *sel = nullptr;
  dbgripcl tmp;
  dbgripcvs_create_view_syntax(ctx, *pc, &tmp, text, &sel);
  size_t sl = strlen(sel);
  // The split allows a statement of up to 4095 characters, but the record takes only 3800 for the
  // select part, so this second bound is needed before the copy below.
  if (sl > DBGRIPV_TEXT_MAX) kgesec2(gp(ctx), dbgc_fac(ctx), DBGRIPV_ERR_TOOLONG, KGE_STR(name), KGE_NUM(sl));
  memset(cl, 0, sizeof *cl);
  cl->count = tmp.count;
  for (uint16_t i = 0; i < tmp.count; ++i) {
    // The names in tmp still point into the parsed statement. They are copied to the caller's heap
    // because the column list is used after that statement is freed.
    cl->names[i] = dup(ctx, heap, tmp.names[i], "alias_field");
    cl->flags[i] = tmp.flags[i];
  }
  // sel points into the local buffer text, so it must be copied into the record before returning.
  memcpy(rec->text, sel, sl + 1);
  rec->textlen = uint16_t(sl);
}

}  // namespace

extern "C" {

int dbgriplqh_query_hint(dbgc *ctx, const char *text, dbgriphint *list) {
  return dbgc_protect(ctx, [&] {
           // The list is reset before the null test, so a null text still leaves a valid list with
           // no hint present.
           for (uint32_t i = 0; i < DBGRIPV_NHINTS; ++i) list[i] = dbgriphint{i, 0, 0};
           if (!text) return;
           const char *p = text;
           char word[64];
           while (*p) {
             while (*p == ' ' || *p == '\t') ++p;
             const char *s = p;
             while (*p && *p != ' ' && *p != '\t') ++p;
             size_t n = size_t(p - s);
             // Only trailing blanks give an empty word; p then stands on the terminator and the
             // outer loop ends.
             if (!n) continue;
             // A word longer than any hint matches none.
             if (n >= sizeof word) continue;
             memcpy(word, s, n);
             word[n] = '\0';
             dbgriplph_process_hint(ctx, word, list);
           }
         })
             ? 0
             : 1;
}

// Sets the slot whose index matches the table row, so the table's order must agree with the
// DBGRIPV_H_ constants. The match is exact and case-sensitive, and an unknown word is ignored
// without an error. Since the caller splits at blanks, "join_order( asc)" arrives as two words and
// sets nothing.
void dbgriplph_process_hint(dbgc *, const char *word, dbgriphint *list) {
  for (uint32_t i = 0; i < DBGRIPV_NHINTS; ++i) {
    if (strcmp(word, hints[i].word) == 0) {
      list[i].present = 1;
      return;
    }
  }
}

// Splits at the first dot: "t.col" gives qualifier "t" and field "col", while "col" gives an empty
// qualifier. An existing slot is overwritten in place, otherwise one is allocated.
void dbgripfnd_field_name_decompose(dbgc *ctx, kghds *heap, const char *name, dbgripifn **slot) {
  const char *dot = strchr(name, '.');
  size_t qlen = dot ? size_t(dot - name) : 0;
  const char *field = dot ? dot + 1 : name;
  size_t flen = strlen(field);
  // Each half may have 30 characters. An empty field is refused, as in "t.", but an empty
  // qualifier is accepted.
  if (qlen >= DBGRIPV_QUAL_SLOT || flen == 0 || flen >= DBGRIPV_QUAL_SLOT)
    kgesec1(gp(ctx), dbgc_fac(ctx), DBGRIPV_ERR_QUALNAME, KGE_STR(name));
  if (!*slot) *slot = static_cast<dbgripifn *>(kghalf(gp(ctx), heap, sizeof(dbgripifn), 1, 0, "dbgripifn"));
  dbgripifn *q = *slot;
  // Clearing the whole entry supplies both terminators, since the copies below bring only the
  // characters.
  memset(q, 0, sizeof *q);
  memcpy(q->qual, name, qlen);
  memcpy(q->fname, field, flen);
}

// Rebuilds the call as text, name(arg,arg), from the parsed element. A field argument goes in by
// name, a number is printed, a string is quoted: field name, unsigned 2 and string it's under
// function f give f(name,2,'it\'s').
void dbgrippf_parse_function(dbgc *ctx, kghds *heap, dbgripfi *fi, const dbgve_elem *func) {
  const char *fname = nullptr;
  uint32_t argc = 0;
  dbgrxarg args[kMaxArgs] = {};
  if (!dbgvefd_func_desc(func, &fname, &argc, args, kMaxArgs) || !fname)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgrippf_1: not a function", 0);
  FnText t;
  t.put(fname);
  t.ch('(');
  for (uint32_t i = 0; i < argc; ++i) {
    if (i) t.ch(',');
    const dbgrxarg &a = i < kMaxArgs ? args[i] : args[0];
    char num[64];
    // This raise comes before the argument is used, so the args[0] chosen above for an index past
    // the array is never printed.
    if (i >= kMaxArgs) kgesec1(gp(ctx), dbgc_fac(ctx), DBGRIPV_ERR_FUNCARG, KGE_NUM(i));
    if (a.kind == 1 && a.name) {
      t.put(a.name);
    } else if (a.kind == 2 && a.ltype >= 1 && a.ltype <= 3 && a.value) {
      if (a.ltype == 1) {
        uint64_t u;
        // Numeric values arrive as eight raw bytes; memcpy reads them without assuming alignment.
        memcpy(&u, a.value, 8);
        snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(u));
      } else if (a.ltype == 2) {
        int64_t s;
        memcpy(&s, a.value, 8);
        snprintf(num, sizeof num, "%lld", static_cast<long long>(s));
      } else {
        double d;
        memcpy(&d, a.value, 8);
        snprintf(num, sizeof num, "%f", d);
      }
      t.put(num);
    } else if (a.kind == 2 && a.ltype == 4) {
      // Quote and backslash are escaped as the lexer reads them back.
      t.ch('\'');
      const char *v = static_cast<const char *>(a.value);
      // The string ends at its given length or at an earlier NUL, and a null value yields the
      // empty literal ''.
      for (size_t k = 0; v && k < a.len && v[k]; ++k) {
        if (v[k] == '\'' || v[k] == '\\') t.ch('\\');
        t.ch(v[k]);
      }
      t.ch('\'');
    } else {
      kgesec1(gp(ctx), dbgc_fac(ctx), DBGRIPV_ERR_FUNCARG, KGE_NUM(i));
    }
  }
  t.ch(')');
  if (t.over) kgesec2(gp(ctx), dbgc_fac(ctx), DBGRIPV_ERR_TOOLONG, KGE_STR(fname), KGE_NUM(t.n + 1));
  fi->vfunc = dup_n(ctx, heap, t.buf, t.n, "fi_pfstr_dbgripfi");
}

void dbgripcvs_create_view_syntax(dbgc *ctx, dbgvpctx *stmt, dbgripcl *cl, char *text, char **select) {
  dbgrxsel d;
  describe(ctx, stmt, &d);
  if (!d.object) kgesin(gp(ctx), dbgc_fac(ctx), "dbgripcvs_1: not a create view", 0);
  // A statement of 4095 characters still leaves room for the terminator.
  if (d.textlen >= DBGRIPV_STMT_BUF)
    kgesec2(gp(ctx), dbgc_fac(ctx), DBGRIPV_ERR_TOOLONG, KGE_STR(d.object), KGE_NUM(d.textlen));
  memcpy(text, d.text, d.textlen);
  text[d.textlen] = '\0';
  char lower[DBGRIPV_STMT_BUF];
  // The lower-cased twin keeps every character at its position, so an offset found in it holds in
  // text too: in "create view v as select a from t" the select is at 17 in both. The loop includes
  // the terminator, which strstr needs.
  for (uint32_t i = 0; i <= d.textlen; ++i) lower[i] = char(tolower(static_cast<unsigned char>(text[i])));
  const char *s = find_select(lower);
  if (!s) kgesin(gp(ctx), dbgc_fac(ctx), "dbgripcvs_2: no select", 0);
  *select = text + (s - lower);
  memset(cl, 0, sizeof *cl);
  uint16_t n = d.ccnt > DBGRIPV_MAX_ITEMS ? uint16_t(DBGRIPV_MAX_ITEMS) : d.ccnt;
  cl->count = n;
  for (uint16_t i = 0; i < n; ++i) {
    // These names are borrowed from the statement and are valid only while it lives.
    cl->names[i] = d.cnames[i];
    cl->flags[i] = 1;
  }
  // Without a column list ccnt is 0 and the test is skipped. "create view v (a, b) as select x
  // from t" has 2 names against 1 item and raises.
  if (d.ccnt && d.ccnt != d.fcnt) kgesec0(gp(ctx), dbgc_fac(ctx), DBGRIPV_ERR_COLCOUNT);
  if (d.fcnt == 1 && !d.funcs[0] && d.fnames[0] && strcmp(d.fnames[0], "*") == 0)
    kgesec0(gp(ctx), dbgc_fac(ctx), DBGRIPV_ERR_SELALL);
}

// Builds one entry per select item, in select order. A function item gets its rebuilt text and
// leaves its sel slot null; a plain item is split into qualifier and field in vif->sel at the same
// position.
void dbgripbvd_build_view_fielddef(dbgc *ctx, kghds *heap, dbgripri *def, const dbgripviewrec *rec,
                                   const dbgripcl *cl, dbgvpctx *sel) {
  dbgrxsel d;
  describe(ctx, sel, &d);
  dbgripvif *vif = own_vif(ctx, heap, def);
  if (d.fcnt == 0)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgripbvd_1: zero select field count", 2, KGE_STR(rec->name), KGE_NUM(d.fcnt));
  const dbgripri *cat = vif->cat;
  bool declared = (def->flag & DBGRIP_F_DECLARED) && cat && cat->fifp;
  uint16_t ndecl = 0;
  if (declared)
    while (cat->fifp[ndecl].fname) ++ndecl;   // declared view tables end at a null name
  auto *fi = static_cast<dbgripfi *>(
      kghalf(gp(ctx), heap, (DBGRIP_MAX_FIELDS + 1) * sizeof(dbgripfi), 1, 0, "dbgripfi"));
  // Every unused slot is marked as an end, and the array has one slot beyond the maximum so that a
  // full list is terminated as well.
  for (uint16_t i = d.fcnt; i <= DBGRIP_MAX_FIELDS; ++i) fi[i].fid = DBGRIP_ID_END;
  def->fifp = fi;
  def->fcnt = d.fcnt;
  for (uint16_t i = 0; i < d.fcnt; ++i) {
    dbgripfi &f = fi[i];
    f.rid = DBGRIP_RID_END;
    f.fid = i;
    // 0xFFFF stands until a declared catalogue view supplies offsets below; select items beyond
    // the declared fields keep it.
    f.foff = f.loff = 0xFFFF;
    f.broid = 0xFFFF;
    f.guroid = DBGRIP_GUROID_NONE;
    if (declared && i < ndecl) {
      f.foff = cat->fifp[i].foff;
      f.loff = cat->fifp[i].loff;
    }
    if (i < cl->count && cl->flags[i] && cl->names[i]) {
      // A declared view ties column i to declared field i, whose offsets it has just taken, so the
      // names must agree apart from case.
      if (declared && i < ndecl && !caseeq(cl->names[i], cat->fifp[i].fname))
        kgesin(gp(ctx), dbgc_fac(ctx), "dbgripbvd_1: field name mismatch", 3, KGE_STR(rec->name), KGE_STR(cl->names[i]),
               KGE_STR(cat->fifp[i].fname));
      f.fname = dup(ctx, heap, cl->names[i], "dbgripfi_name");
    }
    if (d.funcs[i]) {
      f.flg |= DBGRIP_FF_EXPR;
      dbgrippf_parse_function(ctx, heap, &f, d.funcs[i]);
      continue;
    }
    dbgripfnd_field_name_decompose(ctx, heap, d.fnames[i], &vif->sel[i]);
    int16_t row = 0;
    // A negative row marks a virtual field, and its absolute value is the index into dbgrmmd_rfl:
    // -3 reads entry 3 and stores vpos 3. Starting row at 0 keeps an untouched value on the plain
    // path, where vpos is the select position.
    dbgrmmdvf_virtual_field(ctx, vif->sel[i]->fname, &row);
    if (row < 0) {
      const dbgrmmdrfl &r = dbgrmmd_rfl[-row];
      f.flg |= DBGRIP_FF_PSEUDO;
      f.vpos = uint32_t(-row);
      f.dtyp = uint16_t(r.type);
      f.size = r.len;
    } else {
      f.vpos = i;
    }
  }
}

void dbgripbrsd_build_rsobdef(dbgc *ctx, kghds *heap, dbgripri *def, uint16_t count, const char *const *names) {
  const dbgripvif *vif = def->vifp;
  const dbgriphint *hl = vif ? vif->hints : nullptr;
  // No hint clause means ascending. With a clause, group_by(asc) gives 1 and takes precedence over
  // group_by(dsc), which gives -1; a clause with only other hints, such as join_order(asc), gives
  // 0. The caller must therefore fill vif->hints first.
  int32_t dir = !hl ? 1 : hl[DBGRIPV_H_GROUPBY_ASC].present ? 1 : hl[DBGRIPV_H_GROUPBY_DSC].present ? -1 : 0;
  auto *rs = static_cast<dbgriprsob *>(kghalf(gp(ctx), heap, (size_t(count) + 1) * sizeof(dbgriprsob), 1, 0,
                                              "dbgriprsob"));
  for (uint16_t i = 0; i < count; ++i) {
    dbgriprsob &r = rs[i];
    r.idx = i;
    r.objid = DBGRIP_GUROID_NONE;
    r.flg = i == 0 ? 1 : 2;
    size_t n = strlen(names[i]);
    // A longer name is cut to 64 characters; the last byte of the 65-byte allocation remains as
    // terminator. The rid is looked up from this shortened name.
    if (n > DBGRIPV_NAME_MAX) n = DBGRIPV_NAME_MAX;
    char *nm = static_cast<char *>(kghalf(gp(ctx), heap, DBGRIPV_NAME_MAX + 1, 1, 0, "dbgriprsob rname"));
    memcpy(nm, names[i], n);
    r.rname = nm;
    r.rid = dbgripgri_get_rid(ctx, nm);
    r.odir = dir;
    r.gdir = dir;
  }
  rs[count].idx = DBGRIP_RID_END;
  def->rsobp = rs;
  if (count == 1) def->jmode = 1;
}

// Fills def from the parsed select, with everything placed on heap. The view block must exist
// first, and the hints must be read before the row sources are built, because their direction
// comes from them.
void dbgripbvd_build_viewdef(dbgc *ctx, kghds *heap, dbgripri *def, const dbgripviewrec *rec, const dbgripcl *cl,
                             dbgvpctx *sel) {
  dbgrxsel d;
  describe(ctx, sel, &d);
  dbgripvif *vif = own_vif(ctx, heap, def);
  def->rname = dup_n(ctx, heap, rec->name, strnlen(rec->name, sizeof rec->name), "view_dbgripri_name");
  vif->oflag = 1;
  def->objid = uint32_t(rec->obj_id);
  def->flag |= DBGRIPV_DEF_FLAGS;
  dbgripbvd_build_view_fielddef(ctx, heap, def, rec, cl, sel);
  if (d.where) vif->where = dup(ctx, heap, d.where, "dbgripvif predstr");
  if (d.hint) {
    vif->hints = static_cast<dbgriphint *>(
        kghalf(gp(ctx), heap, DBGRIPV_NHINTS * sizeof(dbgriphint), 1, 0, "dbgripvif hint_lst"));
    if (!dbgriplqh_query_hint(ctx, d.hint, vif->hints)) kgerse(gp(ctx));
  }
  dbgripbrsd_build_rsobdef(ctx, heap, def, d.rcnt, d.rnames);
  if (d.having) vif->having = dup(ctx, heap, d.having, "dbgripvif havingby");
  // The counts are checked before the loops, since gby and oby have 70 slots each.
  if (d.gcnt > DBGRIPV_MAX_ITEMS)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgripbvd_1: too many gpby fields", 1, KGE_NUM(d.gcnt));
  vif->gbycnt = d.gcnt;
  for (uint16_t i = 0; i < d.gcnt; ++i) dbgripfnd_field_name_decompose(ctx, heap, d.gnames[i], &vif->gby[i]);
  if (d.ocnt) {
    if (d.ocnt > DBGRIPV_MAX_ITEMS)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgripbvd_2: too many orby fields", 1, KGE_NUM(d.ocnt));
    vif->obycnt = d.ocnt;
    vif->oflag = d.odir;
    for (uint16_t i = 0; i < d.ocnt; ++i) dbgripfnd_field_name_decompose(ctx, heap, d.onames[i], &vif->oby[i]);
  }
}

// Starts from a flat copy of src and then replaces the strings, arrays and view block with copies
// on heap, so that dst can outlive the cached entry. The catalogue link stays shared.
void dbgripridc_ri_deep_copy(dbgc *ctx, kghds *heap, dbgripri *dst, const dbgripri *src) {
  // Saved before the structure assignment overwrites it, so that a block dst already owns is
  // reused.
  dbgripvif *own = dst->vifp;
  *dst = *src;
  dst->rname = dup(ctx, heap, src->rname, "dbgripri rname");
  if (src->fifp) {
    auto *fi = static_cast<dbgripfi *>(
        kghalf(gp(ctx), heap, (DBGRIP_MAX_FIELDS + 1) * sizeof(dbgripfi), 0, 0, "dbgripfi"));
    memcpy(fi, src->fifp, (DBGRIP_MAX_FIELDS + 1) * sizeof(dbgripfi));
    for (uint32_t i = 0; i < src->fcnt && i < DBGRIP_MAX_FIELDS; ++i) {
      // The array copy brought over the source's string pointers; these two fields are renewed for
      // each used entry.
      fi[i].fname = dup(ctx, heap, src->fifp[i].fname, "dbgripfi fname");
      fi[i].vfunc = dup(ctx, heap, src->fifp[i].vfunc, "fi_pfstr_dbgripfi");
    }
    dst->fifp = fi;
  }
  if (src->rsobp) {
    uint16_t n = 0;
    while (src->rsobp[n].idx != DBGRIP_RID_END) ++n;
    auto *rs = static_cast<dbgriprsob *>(
        kghalf(gp(ctx), heap, (size_t(n) + 1) * sizeof(dbgriprsob), 1, 0, "dbgriprsob"));
    for (uint16_t i = 0; i < n; ++i) {
      rs[i] = src->rsobp[i];
      rs[i].rname = dup(ctx, heap, src->rsobp[i].rname, "dbgriprsob rname");
      // These pointers would still lead into the source's memory, so the copy starts without them.
      rs[i].jkeys = rs[i].gkeys = rs[i].okeys = nullptr;
      rs[i].cond = rs[i].having = nullptr;
    }
    rs[n].idx = DBGRIP_RID_END;
    dst->rsobp = rs;
  }
  if (src->vifp) {
    if (!own) own = static_cast<dbgripvif *>(kghalf(gp(ctx), heap, sizeof(dbgripvif), 1, 0, "dbgripri mutable"));
    const dbgripvif *s = src->vifp;
    *own = *s;
    for (uint32_t i = 0; i < DBGRIPV_MAX_ITEMS; ++i) {
      copy_ifn(ctx, heap, &own->sel[i], s->sel[i]);
      copy_ifn(ctx, heap, &own->gby[i], s->gby[i]);
      copy_ifn(ctx, heap, &own->oby[i], s->oby[i]);
    }
    own->where = dup(ctx, heap, s->where, "dbgripvif predstr");
    own->having = dup(ctx, heap, s->having, "dbgripvif predstr");
    if (s->hints) {
      own->hints = static_cast<dbgriphint *>(
          kghalf(gp(ctx), heap, DBGRIPV_NHINTS * sizeof(dbgriphint), 0, 0, "dbgripvif hint_lst"));
      memcpy(own->hints, s->hints, DBGRIPV_NHINTS * sizeof(dbgriphint));
    }
    dst->vifp = own;
  } else {
    // The assignment left null here, so dst gets back the block it had, if any.
    dst->vifp = own;
  }
}

// With its own text the definition needs no lookup and the answer is 1. The statement serves only
// to obtain the select and columns, which are copied, so it is freed before any error is raised
// again.
int dbgripgvtc_get_vtext_wcreate(dbgc *ctx, kghds *heap, const char *name, dbgripviewrec *rec, dbgripcl *cl,
                                 dbgripri *def) {
  if (!def->vtext) return dbgripgvt_get_view_text(ctx, heap, name, rec, cl);
  dbgvpctx *pc = nullptr;
  kghds *ph = nullptr;
  int err = dbgc_protect(ctx, [&] { vtext_parsed(ctx, heap, name, rec, cl, def, &pc, &ph); });
  free_stmt(ctx, &pc, &ph);
  if (err) kgerse(gp(ctx));
  return 1;
}

int dbgrippv_parse_view(dbgc *ctx, kghds *heap, const char *home, const char *name, dbgripri *def,
                        dbgriplhdl **hdl) {
  // Cleared at once, so that a raise or an answer of 0 leaves the caller no handle to release.
  if (hdl) *hdl = nullptr;
  auto *rec = static_cast<dbgripviewrec *>(kghalf(gp(ctx), heap, sizeof(dbgripviewrec), 1, 0, "dbgripviewrec"));
  dbgripcl cl;
  memset(&cl, 0, sizeof cl);
  int got = 0;
  // A definition's own text is parsed once, its select built from that
  // statement; a stored user view's text is its select alone.
  dbgvpctx *pc = nullptr;
  kghds *ph = nullptr;
  int err = dbgc_protect(ctx, [&] {
    if (def->vtext) {
      vtext_parsed(ctx, heap, name, rec, &cl, def, &pc, &ph);
      got = 1;
    } else {
      got = dbgripgvt_get_view_text(ctx, heap, name, rec, &cl);
    }
  });
  // A name without text is not an error: the record is freed and 0 returned, before any cache
  // entry is created.
  if (err || !got) {
    free_stmt(ctx, &pc, &ph);
    kghfrf(gp(ctx), heap, rec, "dbgripviewrec");
    if (err) kgerse(gp(ctx));
    return 0;
  }
  bool caller = (def->flag & DBGRIP_F_CALLERTEXT) != 0;
  dbgriplhdl *h = nullptr;
  err = dbgc_protect(ctx, [&] {
    if (!caller) {
      if (!dbgriplce_create_entry(ctx, name, uint16_t(strlen(name)), home, DBGRIPV_CACHE_KIND, &h))
        kgerse(gp(ctx));
      auto *ri = static_cast<dbgripri *>(kghalf(gp(ctx), h->heap, sizeof(dbgripri), 1, 0, "cached dbgripri"));
      *ri = *def;
      // The flat copy above also took def's view block pointer. A fresh block keeps the build from
      // writing pointers to cache-heap data into the caller's block, while cat_of carries the
      // catalogue link over.
      auto *vif = static_cast<dbgripvif *>(kghalf(gp(ctx), h->heap, sizeof(dbgripvif), 1, 0, "dbgripri mutable"));
      vif->cat = cat_of(def);
      ri->vifp = vif;
      h->value = ri;
      if (!pc) parse_stmt(ctx, rec->text, &pc, &ph);
      dbgripbvd_build_viewdef(ctx, h->heap, ri, rec, &cl, pc);
      // Stored only after the build has succeeded, so a failed build never gets this far.
      if (!dbgripls_store(ctx, h)) kgerse(gp(ctx));
    } else {
      own_vif(ctx, heap, def);
      if (!pc) parse_stmt(ctx, rec->text, &pc, &ph);
      dbgripbvd_build_viewdef(ctx, heap, def, rec, &cl, pc);
    }
  });
  free_stmt(ctx, &pc, &ph);
  kghfrf(gp(ctx), heap, rec, "dbgripviewrec");
  if (err) {
    // The half-built handle is released under protection, so that a failure in the release cannot
    // prevent the first error from being raised.
    if (h) dbgc_protect(ctx, [&] { dbgriplfr_free_ref(ctx, &h); });
    kgerse(gp(ctx));
  }
  if (hdl) *hdl = h;
  return 1;
}

// Takes the definition from the cache or parses it, then copies it into def. A definition flagged
// as caller text bypasses the cache both ways: it is neither looked up nor stored, and the parse
// builds straight into def.
int dbgrippvc_parse_view_via_cache(dbgc *ctx, kghds *heap, const char *home, const char *name, dbgripri *def) {
  bool caller = (def->flag & DBGRIP_F_CALLERTEXT) != 0;
  dbgriplhdl *h = nullptr;
  int found = 0, rc = 0;
  int err = dbgc_protect(ctx, [&] {
    if (!caller) {
      if (!dbgriplf_find(ctx, name, uint16_t(strlen(name)), home, DBGRIPV_CACHE_KIND, &h, &found)) kgerse(gp(ctx));
      // A miss may still return a handle. It is released and cleared here, because the parse below
      // creates its own entry and puts that handle in h.
      if (h && !found && !dbgriplfr_free_ref(ctx, &h)) kgerse(gp(ctx));
      if (!found) h = nullptr;
    }
    if (found) {
      rc = 1;
    } else {
      rc = dbgrippv_parse_view(ctx, heap, home, name, def, caller ? nullptr : &h);
    }
    // The copy must be made while the reference is held, since the value lives on the handle's
    // heap.
    if (!caller && rc && h) dbgripridc_ri_deep_copy(ctx, heap, def, h->value);
  });
  if (h) {
    // After an earlier error the release is protected and that error is kept. Without one, a
    // failing release becomes the error to raise.
    if (err)
      dbgc_protect(ctx, [&] { dbgriplfr_free_ref(ctx, &h); });
    else if (!dbgriplfr_free_ref(ctx, &h))
      err = 1;
  }
  if (err) kgerse(gp(ctx));
  return rc;
}

// Dispatches one engine call on a view: 2 offers the conditions to the row sources, 8 fetches a
// row, 16 and 32 reset the row sources, with 32 passing 1 to the reset.
void dbgripvfcb_view_fetchcb(dbgc *ctx, void **state, void *hdl, void *vals, uint16_t **lens, uint32_t *eod,
                             uint16_t op, int32_t, void **, uint16_t *, void **, uint16_t *) {
  // These two calls return before the context is looked at, so they work without one.
  if (op == 1 || op == 4) return;
  auto *itcx = state ? static_cast<dbgripitcx *>(*state) : nullptr;
  if (op != 2 && op != 8 && op != 16 && op != 32)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgripvfcb_1: unknown fetchcb flag", 1, KGE_NUM(op));
  if (!itcx || itcx->magic != DBGRIPITCX_MAGIC) kgesin(gp(ctx), dbgc_fac(ctx), "dbgripvfcb_2: no view context", 0);
  switch (op) {
    case 2: {
      dbgrmmdrh *rel[DBGRIP_MAX_RSOB + 1] = {};
      uint16_t n = 0;
      // A row source without a context leaves null in its position, so that indexes in rel still
      // match those in rsitcx.
      for (; n < itcx->rscnt && n < DBGRIP_MAX_RSOB; ++n) rel[n] = itcx->rsitcx[n] ? itcx->rsitcx[n]->rh : nullptr;
      // A pruned row source still counts: the conditions go down as they
      // would beside it.
      int16_t mode = int16_t(n + ((itcx->flags & DBGRIPIT_PRUNED) ? 1 : 0));
      if (!dbgrmqmvo_view_optimization(ctx, static_cast<dbgrmmdrh *>(hdl), mode, rel,
                                       &dbgripmfrs_map_field_to_rowsrc, itcx))
        kgerse(gp(ctx));
      return;
    }
    case 8:
      dbgripfvr_fetch_viewrec(ctx, itcx, static_cast<void **>(vals), lens, eod);
      return;
    default: {
      // The flag is set for the length of the reset only. It is remembered so that a flag already
      // set by someone else survives, and the reset is protected so that the flag is put back even
      // when it raises.
      uint32_t had = itcx->flags & DBGRIPIT_NORESET;
      itcx->flags |= DBGRIPIT_NORESET;
      int err = dbgc_protect(ctx, [&] { dbgriprars_reset_all_rsob(ctx, itcx, op == 32 ? 1 : 0); });
      if (!had) itcx->flags &= ~uint32_t(DBGRIPIT_NORESET);
      if (err) kgerse(gp(ctx));
      return;
    }
  }
}

}  // extern "C"
