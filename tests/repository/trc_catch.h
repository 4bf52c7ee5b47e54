// Catches the relation store's trace records (component hms_comp) while
// it lives, each formatted as the trace layer prints it; record groups
// show as "[group NAME]" and "[end]".
#ifndef QUILL_TESTS_REPOSITORY_TRC_CATCH_H
#define QUILL_TESTS_REPOSITORY_TRC_CATCH_H

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diag/core/dbgdpcmd.h"
#include "diag/core/dbgd_up.h"
#include "diag/repository/engine/dbgrmmdh.h"

namespace rt {

// Swaps the three hooks of the global dbgd_trc table for ones that turn trace calls into TrcLine
// entries. TraceCatch owns the lines and publishes their address through trc_lines, where the
// hooks find it; arm sets the events, and texts or joined return what was gathered. Since that
// pointer and the table are shared, one catcher should live at a time, and it must stay where it
// was built.
struct TrcLine {
  std::string text;
  uint32_t lo;      // control word, low half
  void *bucket;
};

// Returned by reference so that TraceCatch can set it; null tells the hooks that nobody is
// collecting.
inline std::vector<TrcLine> *&trc_lines() {
  static std::vector<TrcLine> *lines = nullptr;
  return lines;
}

// The format with its typed arguments filled in.
inline std::string trc_format(const char *fmt, uint32_t n, va_list ap) {
  std::string out;
  uint32_t used = 0;
  for (const char *p = fmt; *p;) {
    // A doubled percent sign prints one and takes no argument.
    if (*p != '%' || p[1] == '%') {
      out += *p;
      p += *p == '%' ? 2 : 1;
      continue;
    }
    // Runs to the conversion letter, so a specifier such as %08llx is kept whole with its width
    // and length.
    const char *q = p + 1;
    while (*q && !strchr("dusx", *q)) ++q;
    std::string spec(p, size_t(q - p + 1));
    p = *q ? q + 1 : q;
    // Checked before va_arg, since reading past the passed arguments is undefined.
    if (used++ >= n) {
      out += "<missing>";
      continue;
    }
    // Each value is preceded by its type tag, which decides how it is read. A U16 is shown signed:
    // 65535 under %d prints -1.
    int type = va_arg(ap, int);
    char b[512];
    if (type == DBGRMMD_TA_TEXT)
      snprintf(b, sizeof b, spec.c_str(), va_arg(ap, const char *));
    else if (type == DBGRMMD_TA_U64)
      snprintf(b, sizeof b, spec.c_str(), static_cast<unsigned long long>(va_arg(ap, uint64_t)));
    else if (type == DBGRMMD_TA_U16)
      snprintf(b, sizeof b, spec.c_str(), int(int16_t(va_arg(ap, int))));
    else
      snprintf(b, sizeof b, spec.c_str(), va_arg(ap, int));
    out += b;
  }
  if (used != n) out += "<extra arguments>";
  return out;
}

inline const char *trc_text(const char *fmt) {
  const char *t = strchr(fmt, '\x01');
  return t ? t + 1 : fmt;
}

inline int trc_record(dbgc *, uint32_t comp, uint32_t, uint32_t lo, uint32_t, const char *, void *bucket,
                      const char *fmt, uint32_t n, ...) {
  if (comp != DBGRMMD_COMP || !trc_lines()) return 1;
  va_list ap;
  va_start(ap, n);
  trc_lines()->push_back({trc_format(trc_text(fmt), n, ap), lo, bucket});
  va_end(ap);
  return 1;
}

inline int trc_group(dbgtGrp *h, uint32_t magic, dbgc *ctx, uint32_t comp, uint32_t, uint32_t lo, uint32_t,
                     const char *, void *bucket, const char *fmt, uint32_t, ...) {
  h->id_dbgtGrp = 1;
  h->magic_dbgtGrp = magic;
  h->ctx_dbgtGrp = ctx;
  if (comp != DBGRMMD_COMP || !trc_lines()) return 1;
  std::string name = trc_text(fmt);
  // A name framed by the marker on both sides has lost just the leading one in trc_text.
  if (!name.empty() && name.back() == '\x01') name.pop_back();
  trc_lines()->push_back({"[group " + name + "]", lo, bucket});
  return 1;
}

inline int trc_group_end(dbgtGrp *h, const char *, const char *fmt, uint32_t, ...) {
  if (h->id_dbgtGrp && trc_lines())
    trc_lines()->push_back({"[end]" + std::string(trc_text(fmt)), h->ctllo_dbgtGrp, nullptr});
  return 1;
}

struct TraceCatch {
  // The table is copied before its hooks are replaced, so the destructor can restore it.
  explicit TraceCatch(dbgc *c) : ctx(c), saved(dbgd_trc) {
    trc_lines() = &lines;
    dbgd_trc.trc = trc_record;
    dbgd_trc.grpb = trc_group;
    dbgd_trc.grpe = trc_group_end;
    dbgdInitParse(ctx, &prs);
  }
  ~TraceCatch() {
    // The old hooks return first, so whatever dbgdEndParse traces is not collected.
    dbgd_trc = saved;
    trc_lines() = nullptr;
    dbgdEndParse(ctx, &prs);
  }
  // Arms an event setting such as "trace[hms_comp] disk=highest".
  int arm(const std::string &ev) {
    return dbgdParseCmd(ctx, nullptr, nullptr, prs, ev.data(), uint32_t(ev.size()), 0, 0, nullptr);
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const TrcLine &l : lines) out.push_back(l.text);
    return out;
  }
  std::string joined() const {
    std::string out;
    for (const TrcLine &l : lines) out += l.text;
    return out;
  }
  dbgc *ctx;
  dbgd_trc_ops saved;
  dbgdPrsCtx *prs = nullptr;
  std::vector<TrcLine> lines;
};

}  // namespace rt

#endif
