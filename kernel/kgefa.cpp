// Message facilities and the formatting of error-stack entries and of
// free-standing messages.
#include <cstdio>
#include <cstring>

#include "kernel/kgeint.h"
#include "osd/skgapi.h"
#include "platform/nls/lms.h"
#include "platform/nls/lx.h"

namespace {

// Keeps a binary tree of message facilities and turns error entries into text. kgefaa2 finds or
// builds a facility with its language handle and open message file. kgegfm fetches the raw text of
// a number from that file, or from one opened for the moment, and kgespf replaces the argument
// marks in it. kgebse joins both steps for one entry of the error stack and kgebemint repeats this
// over a range, while format_message does it for an error that is not on the stack. The language
// globals in the context are shared, so kgefaa2, kgebse and format_message call kgeinitlxg first.
const size_t KGE_MSG_WORK = 512;
// Bounds the argument arrays of kgebse and the placeholders that kgegfm adds; later arguments of
// an entry are not printed.
const int32_t KGE_MSG_MAXARGS = 12;

// What follows the fixed part of a facility record: the language handle, the
// message-file handle, then the cache and the two names.
struct kgefa_areas {
  // Raw bytes, because the size of a handle comes from the language library; the alignment lets
  // the buffer be used as an lxlhd.
  alignas(8) unsigned char lang[LXLHD_SIZE];
  lmshd msgf;
};

// Rounds the record size up to a multiple of 8, so 60 would become 64 and 64 stays. kgefaa2
// repeats the expression for its allocation size, and the two must change together.
kgefa_areas *areas_of(kgefa *f) {
  return reinterpret_cast<kgefa_areas *>(reinterpret_cast<char *>(f) +
                                         ((sizeof(kgefa) + 7) & ~size_t(7)));
}

lmshd *msgf_of(const kgefa *f) { return static_cast<lmshd *>(f->msgf_kgefa); }

// Byte length of the character at p: one byte in a single-byte character
// set, else what the language library's character cursor says.
size_t char_len(const lxlhd *lang, lxglo *glo, const unsigned char *p, size_t left) {
  // Without a language handle each byte counts as a character. Bytes below 0x80 skip the cursor
  // even in a multi-byte set.
  if (!lang || (lang->lxlhdflg & LXH_SINGLE_BYTE) || *p < 0x80) return 1;
  lxmctx cur;
  lxmopen(&cur, p, left, lang, glo, LXM_READ);
  size_t n = lxoCntByte(&cur, 1, glo);
  // A count of 0 becomes 1 so that callers stepping by it make progress, and a character that
  // claims more bytes than are left is cut to them.
  return n == 0 ? 1 : n <= left ? n : left;
}

// Output of kgespf: counts everything, writes while room is left.
struct spf_out {
  char *buf;
  // 0 selects counting: nothing is written and len grows to the full length. Otherwise len never
  // passes size.
  size_t size;
  size_t len;
  // Set once a piece had to be cut. Later pieces are then dropped, even short ones that would fit,
  // so the output has no holes.
  bool full;
  const lxlhd *lang;
  lxglo *glo;

  void put(const char *src, size_t n) {
    if (size == 0) {
      len += n;
      return;
    }
    if (full) return;
    size_t room = size - len;
    if (n > room) {
      // Cut at a character boundary.
      size_t fit = 0;
      // With 3 bytes of room and two 2-byte characters, the first brings fit to 2 and the second
      // would need 4, so 2 bytes are copied.
      while (fit < n) {
        size_t cl = char_len(lang, glo, reinterpret_cast<const unsigned char *>(src + fit), n - fit);
        if (fit + cl > room) break;
        fit += cl;
      }
      memcpy(buf + len, src, fit);
      len += fit;
      full = true;
      return;
    }
    memcpy(buf + len, src, n);
    len += n;
  }
};

const lxlhd *table_language(kgsmp *ctx, lxlhd *tmp) {
  return lxhLaToId(ctx->kgsfpt_->language, 0, tmp, 0, ctx->kgelxg_);
}

// The facility's own language is used while the context has kgefac_ set. Otherwise the service
// table's language is looked up with tmp as storage, which the caller must keep alive while it
// uses the handle.
const lxlhd *entry_language(kgsmp *ctx, const kgeent *e, lxlhd *tmp) {
  if (e->fac_kgeent && ctx->kgefac_ && e->fac_kgeent->lang_kgefa)
    return static_cast<const lxlhd *>(e->fac_kgeent->lang_kgefa);
  return table_language(ctx, tmp);
}

// Closes the message files of a sub-tree, lower first, then higher, then the
// node itself.
void close_tree(kgefa *f) {
  if (!f) return;
  close_tree(f->lower_kgefa);
  close_tree(f->higher_kgefa);
  lmsatrm(msgf_of(f));
}

// Terminates a formatted line with a line feed, appending one when there is
// room and otherwise replacing the last character.
size_t end_line(char *buf, size_t size, size_t len) {
  // Below 2 bytes there is no place for both a line feed and the terminator, so the result is
  // empty.
  if (size < 2) {
    if (size == 1) buf[0] = '\0';
    return 0;
  }
  // With size 10, a len of 12 becomes 9, the line feed replaces buf[8] and 9 is returned; a len of
  // 5 gets the line feed at buf[5] and returns 6.
  if (len > size - 1) len = size - 1;
  if (len + 1 <= size - 1) buf[len++] = '\n';
  else if (len > 0) buf[len - 1] = '\n';
  buf[len] = '\0';
  return len;
}

}  // namespace

extern "C" {

void kgeinitlxg(kgsmp *ctx) {
  // The globals are allocated once per context and kept. Their set-up is decided separately, by
  // the status word, so repeated calls do no more than two tests.
  if (!ctx->kgelxg_) {
    auto *glo = static_cast<lxglo *>(kge_alloc_perm(ctx, LXGLO_SIZE, "kgeinitlxg"));
    glo->lxglodat = lxdobl;
    glo->lxglodp = &glo->lxglodat;
    ctx->kgelxg_ = glo;
  }
  if (ctx->kgelxg_->lxglosts == 0) lxinitc(ctx->kgelxg_, nullptr, 0, 0);
}

// Gives the soft error the same number as the internal error.
kgefa *kgefaa(kgsmp *ctx, const char *product, const char *facility, int32_t mode, const char *ignored,
              const char *language, int32_t option, size_t cachesize, int32_t internal_err,
              int32_t fatal_err) {
  return kgefaa2(ctx, product, facility, mode, ignored, language, option, cachesize, internal_err,
                 fatal_err, internal_err);
}

// Looks the facility up and creates it on a miss, by facility name first and language second. On a
// hit the existing record is returned and the product, mode, cache size and error numbers of this
// call have no effect, so the first caller decides them.
kgefa *kgefaa2(kgsmp *ctx, const char *product, const char *facility, int32_t mode, const char *,
               const char *language, int32_t, size_t cachesize, int32_t internal_err, int32_t fatal_err,
               int32_t soft_err) {
  kgeinitlxg(ctx);
  kgefa **link = &ctx->kgepga_.fac_kgepg;
  // link is the address of the pointer that led here. After a miss it is the place where the new
  // node is hung, which for an empty tree is the root itself.
  while (kgefa *node = *link) {
    int c = lstclo(facility, node->facname_kgefa);
    if (c == 0) c = lstclo(language, node->langname_kgefa);
    if (c == 0) return node;
    link = c < 0 ? &node->lower_kgefa : &node->higher_kgefa;
  }
  // One block holds the record, the areas behind it, the message cache and both names with their
  // terminators; tail later walks it in this order.
  size_t fixed = ((sizeof(kgefa) + 7) & ~size_t(7)) + sizeof(kgefa_areas);
  size_t flen = strlen(facility), llen = strlen(language);
  auto *f = static_cast<kgefa *>(kge_alloc_perm(ctx, fixed + cachesize + flen + 1 + llen + 1, "kgefa"));
  *link = f;
  kgefa_areas *ar = areas_of(f);
  lxlhd *lang = reinterpret_cast<lxlhd *>(ar->lang);
  f->lang_kgefa = lxhLaToId(language, 0, lang, 0, ctx->kgelxg_);
  f->msgf_kgefa = &ar->msgf;
  int32_t err = 0;
  lmsaicmt(&ar->msgf, 0, product, facility, mode, lang, ctx->kgelxg_, &err);
  f->lower_kgefa = f->higher_kgefa = nullptr;
  f->internal_kgefa = internal_err;
  f->fatal_kgefa = fatal_err;
  f->soft_kgefa = soft_err;
  char *tail = reinterpret_cast<char *>(f) + fixed;
  if (cachesize) {
    // The cache is attached to the message file when its set-up returns 0. Its bytes are skipped
    // either way, because the block was sized with the names behind them.
    if (lmsacin(tail, cachesize, 1) == 0) lmsacbn(&ar->msgf, tail, 0);
    tail += cachesize;
  }
  f->facname_kgefa = tail;
  lstmup(tail, facility, flen);
  tail[flen] = '\0';
  f->langname_kgefa = tail + flen + 1;
  memcpy(f->langname_kgefa, language, llen + 1);
  return f;
}

void kgefaf(kgsmp *ctx) {
  kgepg *pg = &ctx->kgepga_;
  close_tree(pg->fac_kgepg);
  pg->fac_kgepg = nullptr;
  // The entries must not lead to closed message files. With a null facility they are formatted
  // from the service table's product and facility.
  for (int32_t i = 0; i < pg->count_kgepg; ++i) pg->ent_kgepg[i].fac_kgeent = nullptr;
}

void kgefad(kgsmp *, kgefa *fac) { close_tree(fac); }

const char *kgefa_name(const kgefa *fac) { return fac ? fac->facname_kgefa : nullptr; }
// A null facility gives 0 here, where kge_internal_number falls back to the service table's
// number.
int32_t kgefa_internal(const kgefa *fac) { return fac ? fac->internal_kgefa : 0; }
int32_t kgefa_fatal(const kgefa *fac) { return fac ? fac->fatal_kgefa : 0; }
int32_t kgefa_soft(const kgefa *fac) { return fac ? fac->soft_kgefa : 0; }

// Writes the prefix and the raw message of an entry, with the argument marks still in it, and
// returns the length. size must be at least 1, because the bounds are computed from size - 1.
size_t kgegfm(kgsmp *ctx, const kgeent *e, char *buf, size_t size, void *lxhnd, lxglo *lxg) {
  const kgsf *sf = ctx->kgsfpt_;
  lmshd tmp;
  lmshd *h;
  const char *name;
  bool temp = false;
  // Without a usable facility a message file is opened for this call and closed at the end. The
  // prefix still shows the name of the entry's facility when it has one.
  if (e->fac_kgeent && ctx->kgefac_) {
    h = msgf_of(e->fac_kgeent);
    name = e->fac_kgeent->facname_kgefa;
  } else {
    int32_t err = 0;
    lmsaicmt(&tmp, 0, sf->product, sf->facility, 0, static_cast<lxlhd *>(lxhnd), lxg, &err);
    h = &tmp;
    temp = true;
    name = e->fac_kgeent ? e->fac_kgeent->facname_kgefa : sf->facility;
  }
  int32_t num = e->kind_kgeent == KGEENT_OS ? e->u_kgeent.os.slercoer : e->u_kgeent.e.num;
  // Number 28 of a facility named ABC gives ABC-00028 and a colon. snprintf returns the length it
  // wanted, so after a cut the length is brought back to size - 1.
  int n = snprintf(buf, size, "%s-%05d: ", name, num);
  size_t len = n < 0 ? 0 : size_t(n) < size ? size_t(n) : size - 1;
  lmsagbf(h, uint32_t(num), buf + len, size - len);
  bool found = h->sts_lmshd != LMS_NOTFOUND;
  if (!found && sf->alternate_message) {
    // A nonzero answer names another message to show instead. Its text replaces what the failed
    // lookup left, while the prefix keeps the original number.
    if (int32_t alt = sf->alternate_message(ctx, num)) {
      char alttext[KGE_MSG_WORK];
      lmsagbf(h, uint32_t(alt), alttext, sizeof alttext);
      if (h->sts_lmshd != LMS_NOTFOUND) {
        snprintf(buf + len, size - len, "%s", alttext);
        found = true;
      }
    }
  }
  len = strlen(buf);
  if (!found) {
    int32_t argc = e->kind_kgeent == KGEENT_NUMBERED ? e->u_kgeent.e.argc : 0;
    if (argc > 0) {
      len += size_t(snprintf(buf + len, size - len, "; arguments:"));
      if (len > size - 1) len = size - 1;
      for (int32_t k = 0; k < argc && k < KGE_MSG_MAXARGS && len < size - 1; ++k) {
        // The doubled percent sign leaves a literal %s in the text for kgespf to fill, so two
        // arguments end the line with ; arguments: [%s] [%s].
        len += size_t(snprintf(buf + len, size - len, " [%%s]"));
        if (len > size - 1) len = size - 1;
      }
    }
  }
  // A text whose only line feed ends it loses that line feed.
  if (char *lf = strchr(buf, '\n'); lf && lf[1] == '\0') {
    *lf = '\0';
    len = size_t(lf - buf);
  }
  if (temp) lmsatrm(&tmp);
  return len;
}

// Expands text into buf and returns the bytes produced, without writing a terminator. With size 0
// it returns the length needed. Inserted arguments are copied as they are and not scanned for
// marks.
size_t kgespf(kgsmp *ctx, void *lxhnd, char *buf, size_t size, const char *text, int32_t argc,
              const char *const *argv, const size_t *argl) {
  spf_out out{buf, size, 0, false, static_cast<const lxlhd *>(lxhnd), ctx ? ctx->kgelxg_ : nullptr};
  int32_t next = 0;
  auto put_arg = [&](int32_t k) {
    // A mark without a matching argument, or with a null one, yields nothing.
    if (k >= 0 && k < argc && argv[k]) out.put(argv[k], argl[k]);
  };
  const char *p = text;
  const char *const end = text + strlen(text);
  while (*p && (size == 0 || !out.full)) {
    if (*p == '\\') {
      char c = p[1];
      // A backslash that ends the text is printed as itself; stepping by two would pass the
      // terminator.
      if (c == '\0') {
        out.put(p, 1);
        ++p;
        continue;
      }
      char w = c == 'n' || c == 'N' ? '\n' : c == 't' || c == 'T' ? '\t' : c == '0' ? '\0' : c;
      out.put(&w, 1);
      p += 2;
      continue;
    }
    if (*p == '%') {
      char c = p[1];
      if (c == '%') {
        out.put("%", 1);
        p += 2;
        continue;
      }
      if (c == 's' || c == 'S') {
        put_arg(next++);
        p += 2;
        continue;
      }
      // A mark with an explicit digit leaves next alone, so plain marks after it go on in their
      // own order.
      if (c >= '0' && c <= '9' && p[2] == '!' && (p[3] == 's' || p[3] == 'S')) {
        put_arg(c - '0');
        p += 4;
        continue;
      }
      // Not a known mark: the percent sign is printed and the character after it is left to the
      // next round.
      out.put("%", 1);
      ++p;
      continue;
    }
    // A run of plain single-byte characters goes out at once.
    const char *q = p;
    while (q < end && *q != '\\' && *q != '%' && static_cast<unsigned char>(*q) < 0x80) ++q;
    if (q > p) {
      out.put(p, size_t(q - p));
      p = q;
      continue;
    }
    // Multi-byte characters go out whole, so a trail byte equal to a backslash or percent sign is
    // not taken for a mark.
    size_t cl = char_len(out.lang, out.glo, reinterpret_cast<const unsigned char *>(p), size_t(end - p));
    out.put(p, cl);
    p += cl;
  }
  return out.len;
}

// Formats entry i, counted from 0 at the oldest, as one line that ends in a line feed. OS records,
// entries with their own text and numbers to look up each take a separate branch.
size_t kgebse(kgsmp *ctx, int32_t i, char *buf, size_t size) {
  kgeinitlxg(ctx);
  kgepg *pg = &ctx->kgepga_;
  if (i < 0 || i >= pg->count_kgepg || size == 0) return 0;
  const kgeent *e = &pg->ent_kgepg[i];
  const kgsf *sf = ctx->kgsfpt_;
  size_t len = 0;
  if (e->kind_kgeent == KGEENT_OS) {
    // slcgems works on a copy, so the entry on the stack cannot change.
    slerc rec = e->u_kgeent.os;
    len = slcgems(&rec, buf, size);
  } else if (e->u_kgeent.e.flags & KGEENT_TEXT) {
    kgeargview v{};
    // A text that found no room in the pool left no argument to read and prints as empty.
    if (!kge_entry_arg(e, 1, &v)) v = {KGE_POOL_TEXT, 0, ""};
    if (e->u_kgeent.e.flags & KGEENT_TRUNCATED) {
      const char *name = e->fac_kgeent ? e->fac_kgeent->facname_kgefa : sf->facility;
      len = size_t(skgoprint(buf, size, "%s-%05d: (error message truncated) %.*s", 3, SKGO_W8, name,
                             SKGO_W4, e->u_kgeent.e.num, SKGO_W4, v.len, SKGO_W8, v.text));
    } else {
      len = size_t(skgoprint(buf, size, "%.*s", 1, SKGO_W4, v.len, SKGO_W8, v.text));
    }
  } else {
    lxlhd tmp;
    const lxlhd *lang = entry_language(ctx, e, &tmp);
    char raw[KGE_MSG_WORK];
    kgegfm(ctx, e, raw, sizeof raw, const_cast<lxlhd *>(lang), ctx->kgelxg_);
    const char *argv[KGE_MSG_MAXARGS];
    size_t argl[KGE_MSG_MAXARGS];
    int32_t argc = 0;
    for (int32_t j = 1; j <= e->u_kgeent.e.argc && argc < KGE_MSG_MAXARGS; ++j) {
      kgeargview v;
      if (!kge_entry_arg(e, j, &v)) break;
      argv[argc] = v.text;
      argl[argc] = size_t(v.len);
      ++argc;
    }
    size_t n = 0;
    // A formatter in the service table goes first, and a return of 0 hands the entry to kgespf.
    // One byte is held back there for the terminator that end_line writes.
    if (sf->message_formatter) n = sf->message_formatter(ctx, buf, size, e->u_kgeent.e.num, argc, argv, argl);
    len = n ? n : kgespf(ctx, const_cast<lxlhd *>(lang), buf, size - 1, raw, argc, argv, argl);
  }
  return end_line(buf, size, len);
}

// Joins the lines of a range of entries, counted from 1 at the oldest, and writes the newest
// first. Barriers play no part.
size_t kgebemint(kgsmp *ctx, int all, char *buf, size_t size, int32_t from, int32_t to) {
  if (size == 0) return 0;
  buf[0] = '\0';
  kgepg *pg = &ctx->kgepga_;
  if (to > pg->count_kgepg) to = pg->count_kgepg;
  if (from < 1) from = 1;
  // Without all, a range that reaches the newest entry shrinks to it: with 5 entries, 1 to 9
  // becomes 5 to 5. A range that ends earlier is still printed in full.
  if (!all && to == pg->count_kgepg && to >= from) from = to;
  size_t len = 0;
  for (int32_t k = to; k >= from && len + 1 < size; --k) len += kgebse(ctx, k - 1, buf + len, size - len);
  buf[len] = '\0';
  return len;
}

size_t kgebem(kgsmp *ctx, int all, char *buf, size_t size) {
  return kgebemint(ctx, all, buf, size, 1, ctx->kgepga_.count_kgepg);
}

}  // extern "C"

namespace {

// The common formatter; ap is null when there are no typed arguments.
size_t format_message(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t err, int32_t code,
                      int32_t count, va_list *ap) {
  kgeinitlxg(ctx);
  lxlhd tmp;
  const lxlhd *lang = fac && fac->lang_kgefa ? static_cast<const lxlhd *>(fac->lang_kgefa)
                                             : table_language(ctx, &tmp);
  if (err == 0) err = kge_internal_number(ctx, fac);
  // A scratch entry, never put on the stack, lets kgegfm do the lookup. argc counts the code too,
  // so an unknown message gets a placeholder for it.
  kgeent e{};
  e.fac_kgeent = fac;
  e.kind_kgeent = KGEENT_NUMBERED;
  e.u_kgeent.e.num = err;
  e.u_kgeent.e.argc = count + (code ? 1 : 0);
  char raw[KGE_MSG_WORK];
  kgegfm(ctx, &e, raw, sizeof raw, const_cast<lxlhd *>(lang), ctx->kgelxg_);

  // The code and the typed arguments as texts; numbers are written into a
  // 256-byte work area, texts are used where they are.
  char work[256];
  size_t used = 0;
  const char *argv[kgeargs::MAX + 1];
  size_t argl[kgeargs::MAX + 1];
  int32_t argc = 0;
  if (code) {
    // Through uint32_t a negative code prints as its unsigned value: -1 becomes 4294967295.
    uint64_t v = uint32_t(code);
    int32_t n = kgegln(v);
    if (used + size_t(n) > sizeof work) kgesin(ctx, fac, "kgefem1", 1, KGE_NUM(code));
    kgeina(v, work + used, n);
    argv[argc] = work + used;
    argl[argc++] = size_t(n);
    used += size_t(n);
  }
  // The arrays hold 65 items, a code and 64 typed arguments, so index 64 is the last that may be
  // filled.
  for (int32_t k = 0; ap && k < count && argc <= kgeargs::MAX; ++k) {
    int type = va_arg(*ap, int);
    if (type == KGE_ARG_NUM) {
      uint64_t v = va_arg(*ap, uint64_t);
      int32_t n = kgegln(v);
      // A 64-bit number takes up to 20 digits. Twelve of that length fit into the 256 bytes; a
      // 13th raises an internal error and is not cut.
      if (used + size_t(n) > sizeof work) kgesin(ctx, fac, "kgefem2", 1, KGE_NUM(v));
      kgeina(v, work + used, n);
      argv[argc] = work + used;
      argl[argc++] = size_t(n);
      used += size_t(n);
    } else if (type == KGE_ARG_HEX) {
      unsigned long v = va_arg(*ap, unsigned long);
      char hex[24];
      int n = snprintf(hex, sizeof hex, "0x%lX", v);
      if (used + size_t(n) > sizeof work) kgesin(ctx, fac, "kgefem3", 1, KGE_HEX(v));
      memcpy(work + used, hex, size_t(n));
      argv[argc] = work + used;
      argl[argc++] = size_t(n);
      used += size_t(n);
    } else if (type == KGE_ARG_TEXT) {
      int len = va_arg(*ap, int);
      const char *p = va_arg(*ap, const char *);
      argv[argc] = p ? p : "";
      argl[argc++] = p && len > 0 ? size_t(len) : 0;
    } else {
      kgesin(ctx, fac, "kgefem4", 1, KGE_NUM(type));
    }
  }
  size_t len = kgespf(ctx, const_cast<lxlhd *>(lang), buf, size, raw, argc, argv, argl);
  if (size == 0) return len;
  // A full buffer gives up its last byte to the terminator.
  if (len >= size) len = size - 1;
  buf[len] = '\0';
  return len;
}

}  // namespace

extern "C" {

size_t kgefem(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t err, int32_t code, int32_t count,
              va_list ap) {
  va_list aq;
  // The copy is a real va_list whose address can be taken; as a parameter, ap may have decayed to
  // a pointer.
  va_copy(aq, ap);
  size_t r = format_message(ctx, buf, size, fac, err, code, count, &aq);
  va_end(aq);
  return r;
}

// Messages by error number: the code is 0, so the first typed argument fills the first plain mark.
#define KGE_MEM(n)                                                                              \
  size_t kgemem##n(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t err, ...) {          \
    va_list ap;                                                                                  \
    va_start(ap, err);                                                                           \
    size_t r = kgefem(ctx, buf, size, fac, err, 0, n, ap);                                       \
    va_end(ap);                                                                                  \
    return r;                                                                                    \
  }
// Internal-error messages: err 0 selects the facility's internal number, and a nonzero code
// becomes the first argument, ahead of the typed ones.
#define KGE_MIM(n)                                                                              \
  size_t kgemim##n(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t code, ...) {         \
    va_list ap;                                                                                  \
    va_start(ap, code);                                                                          \
    size_t r = kgefem(ctx, buf, size, fac, 0, code, n, ap);                                      \
    va_end(ap);                                                                                  \
    return r;                                                                                    \
  }

size_t kgemem0(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t err) {
  return format_message(ctx, buf, size, fac, err, 0, 0, nullptr);
}
KGE_MEM(1)
KGE_MEM(2)
KGE_MEM(3)
KGE_MEM(4)
KGE_MEM(5)
KGE_MEM(6)
KGE_MEM(7)
KGE_MEM(8)
size_t kgemev(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t err, int32_t count, va_list ap) {
  return kgefem(ctx, buf, size, fac, err, 0, count, ap);
}

size_t kgemim0(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t code) {
  return format_message(ctx, buf, size, fac, 0, code, 0, nullptr);
}
KGE_MIM(1)
KGE_MIM(2)
KGE_MIM(3)
KGE_MIM(4)
KGE_MIM(5)
KGE_MIM(6)
KGE_MIM(7)
size_t kgemiv(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t code, int32_t count, va_list ap) {
  return kgefem(ctx, buf, size, fac, 0, code, count, ap);
}

}  // extern "C"
