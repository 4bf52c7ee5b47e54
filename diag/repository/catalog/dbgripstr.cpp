// The staging document reader: the document is parsed once; each read
// decodes the next section of the object element into a record. Values
// from the document are outside bytes: nothing is stored beyond the slot
// the definitions give it.
#include <cstring>
#include <string>
#include <string_view>

#include "diag/repository/catalog/dbgrip.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/catalog/dbgripsn.h"
#include "diag/repository/catalog/dbgripsti.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/xmlkit/dbgxapi.h"
#include "kernel/kgapi.h"
#include "platform/nls/lxdbg.h"

using dbgripst::gp;
using dbgripst::ok;
using dbgripst::quietly;

// Parses one staging document and hands out its sections as records, one per read. Starting
// allocates this state, parses the file, closes it and checks the version and object name; each
// read then takes the child at the cursor and decodes it by the definition tables, going down into
// nested sections. Finishing must follow even a failed start, since it releases the state. Unknown
// names, unsupported section versions and overlong text are passed over or cut, with a PICKLEERR
// row if the context asks for one, while broken structure raises. The context's flags are copied
// in at each read for the decoders to see.
struct pickle_state {
  fileloc loc;
  filedesc fd;
  dbgxtk_ctx tk;
  XmlNodeList *kids;                 // the object element's children
  uint32_t nkids;
  uint32_t cursor;
  kghds *subheap;                    // reader-owned section records
  uint64_t fid_version;
  uint64_t sec_version;
  ldidate refdate;
  uint32_t flags;                    // the context's, for the decoders
};

namespace {

constexpr size_t HEX_SCRATCH = 4000, NAME_MAX_PICKLEERR = 64;
constexpr uint32_t kPickleErrRid = 7;

// The descriptor and the heap it describes both come from the context's heap, which is why
// free_subheap releases them in two steps.
void new_subheap(dbgc *ctx, pickle_state *p) {
  p->subheap = static_cast<kghds *>(
      kghalf(gp(ctx), ctx->heap, KGH_DS_SIZE(1), 1, 0, "pickle_sub_heap"));
  kghini(gp(ctx), p->subheap, 4096, ctx->heap, KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 1, nullptr,
         nullptr, 0, "section_sub_heap");
}

// The heap's contents go before the descriptor that leads to them. Clearing the pointer makes a
// second call harmless, and a start that failed before making the heap passes through here too.
void free_subheap(dbgc *ctx, pickle_state *p) {
  if (!p->subheap) return;
  kghfrh(gp(ctx), p->subheap);
  kghfrf(gp(ctx), ctx->heap, p->subheap, "pickle_sub_heap");
  p->subheap = nullptr;
}

// Parsing may have failed before there was a toolkit context or a document, so both are tested.
void dump_doc(dbgc *ctx, pickle_state *p) {
  if (p->tk.xctx && p->tk.doc)
    quietly(ctx, [&] { dbgxtkDumpNode(gp(ctx), p->tk.xctx, p->tk.heap, p->tk.doc); });
}

// The view borrows the node's own name and lasts only as long as the parsed document. A node
// without a name gives an empty view.
std::string_view name_of(dbgc *ctx, pickle_state *p, XmlNode *n) {
  size_t len = 0;
  const char *s = dbgripgn_get_nodename(ctx, &p->tk, n, &len);
  return std::string_view(s ? s : "", s ? len : 0);
}

// Without the flag a problem leaves no trace and reading goes on. With it, a row that cannot be
// inserted raises and ends the read.
void problem(dbgc *ctx, pickle_state *p, std::string_view sec, std::string_view elm,
             const char *desc, uint32_t n1, uint32_t n2) {
  if (!(p->flags & DBGRIPST_F_PICKLEERR)) return;
  ok(ctx, dbgrippe_pickle_error(ctx, &p->loc, sec.data(), sec.size(), elm.data(), elm.size(),
                                desc, n1, n2));
}

// Copies bytes because a table offset need not suit T's alignment. T must have exactly the field's
// width, or the neighbouring field is overwritten.
template <class T>
void put(uint8_t *dst, T v) {
  memcpy(dst, &v, sizeof v);
}

void set_len(uint8_t *lenp, uint16_t len) {
  if (lenp) put<uint16_t>(lenp, len);
}

// Prefers string_value, then hex_value; with neither, the value is empty and its length becomes 0.
// No terminator is added.
void decode_text(dbgc *ctx, pickle_state *p, const stsecmd *sec, const stelmmd *e, XmlNode *node,
                 std::string_view nname, uint8_t *v, uint8_t *lenp) {
  const char *text = nullptr;
  size_t len = 0;
  char scratch[HEX_SCRATCH * 2];
  if (XmlNode *c = dbgrippgn_get_node(ctx, &p->tk, node, "string_value");
      c && name_of(ctx, p, c) == "string_value") {
    dbgripps_text(ctx, &p->tk, c, &text, &len);
  } else if (XmlNode *h = dbgrippgn_get_node(ctx, &p->tk, node, "hex_value");
             h && name_of(ctx, p, h) == "hex_value") {
    const char *hex = nullptr;
    dbgripps_text(ctx, &p->tk, h, &hex, &len);
    // Decodes at most the scratch's 4000 bytes.
    if (len > sizeof scratch) len = sizeof scratch;
    // Decoding works in place, so the digits are copied out first and the parsed document stays
    // unchanged.
    if (len) memcpy(scratch, hex, len);
    dbgripcht_convert_hex_to_text(ctx, scratch, &len);
    text = scratch;
  }
  // An array's size covers all its occurrences, so the limit for one of them is aesz. For example,
  // a 70-byte key name meets a 65-byte field: 65 bytes are stored, and the row carries 65 and 70.
  size_t room = size_t(e->mxac ? e->aesz : e->size);
  if (len > room) {
    problem(ctx, p, sec->name, nname, "element length_mismatch", uint32_t(room), uint32_t(len));
    len = room;
  }
  // With no value text may be null, which memcpy must not be given even for zero bytes.
  if (len) memcpy(v, text, len);
  set_len(lenp, uint16_t(len));
}

// Three results are possible: a converted time with length 20, an empty time element with length 0
// and the value untouched, or SYSTIMESTAMP, which stores only the DBGRIPST_SYSTIME marker as the
// length.
void decode_time(dbgc *ctx, pickle_state *p, const stelmmd *e, XmlNode *node, uint8_t *v,
                 uint8_t *lenp) {
  XmlNode *t = dbgrippgn_get_node(ctx, &p->tk, node, "time");
  if (t && name_of(ctx, p, t) == "time") {
    const char *text = nullptr;
    size_t len = 0;
    dbgripps_text(ctx, &p->tk, t, &text, &len);
    if (!len) return set_len(lenp, 0);
    // Converted into a local first, so a time that fails to convert leaves the record's field
    // alone.
    ldidate d{};
    if (int32_t rc = LdiDateFromString(static_cast<lxglo *>(ctx->nls.glo),
                                       static_cast<lxlhd *>(ctx->nls.lxhnd), 0, text, len,
                                       dbgripst::timestamp_format(ctx), LDI_TSTZ, nullptr,
                                       &p->refdate, &d, ctx->nls.datectx, 0))
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgripps_unpickle_element_time", 1, KGE_NUM(rc));
    put(v, d);
    return set_len(lenp, DBGRIPST_JTIM_LEN);
  }
  // The marker lives in the length slot alone, so a field without one is refused here. The second
  // error argument is 1 in that case and 0 when the element itself is missing.
  XmlNode *s = dbgrippgn_get_node(ctx, &p->tk, node, "SYSTIMESTAMP");
  if (!s || name_of(ctx, p, s) != "SYSTIMESTAMP" || !lenp)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgripsu_start_unpickling_jtim_invalid", 2, KGE_STR(e->name),
           KGE_NUM(lenp ? 0 : 1));
  set_len(lenp, DBGRIPST_SYSTIME);
}

void child_text(dbgc *ctx, pickle_state *p, XmlNode *node, const char *name, const char **text,
                size_t *len) {
  *text = "";
  *len = 0;
  XmlNode *c = dbgrippgn_get_node(ctx, &p->tk, node, name);
  if (c && name_of(ctx, p, c) == name) dbgripps_text(ctx, &p->tk, c, text, len);
  // The node may exist and still have no text. Callers can count on a non-null pointer and a
  // matching length.
  if (!*text) *text = "", *len = 0;
}

// Joins the three parts into the text form of a handle and lets the home layer parse that, so both
// directions share one format.
void decode_bfile(dbgc *ctx, pickle_state *p, XmlNode *node, uint8_t *v, uint8_t *lenp) {
  const char *f, *h, *o;
  size_t fl, hl, ol;
  child_text(ctx, p, node, "filename", &f, &fl);
  child_text(ctx, p, node, "hvdhome", &h, &hl);
  child_text(ctx, p, node, "offset", &o, &ol);
  // The writer's form of an empty handle: no file to convert.
  if (!fl && !hl && !ol) return set_len(lenp, 0);
  char text[DBGRF_BFILE_BUF];
  // The builder cuts what does not fit its buffer.
  dbgrfbbs_build_bfile_str(ctx, text, f, uint32_t(fl), hl ? h : nullptr, uint32_t(hl), o,
                           uint32_t(ol));
  filehdl fh{};
  ok(ctx, dbgrfcfb_convert_filehdl_bfile(ctx, DBGRF_CFB_FROM_TEXT, &fh, text));
  put(v, fh);
  // The slot takes the fixed handle length, not sizeof fh; pickleerr_record does the same.
  set_len(lenp, DBGRIPST_BFILE_LEN);
}

// Declared ahead because decode calls it for nested sections. The tables nest one level deep,
// which bounds the recursion whatever the document holds.
void decode_elements(dbgc *ctx, pickle_state *p, const stsecmd *sec, XmlNode *node, uint8_t *rec);

// Stores occurrence idx, counted from 0, of element e. The caller has already checked idx against
// the number of slots.
void decode(dbgc *ctx, pickle_state *p, const stsecmd *sec, const stelmmd *e, XmlNode *node,
            std::string_view nname, uint8_t *rec, int idx) {
  // Occurrence 3 of an array starts three strides past doff, and its length slot lies 6 bytes past
  // loff. For a scalar idx is 0, so both are the plain offsets.
  uint8_t *v = rec + e->doff + idx * e->aesz;
  uint8_t *lenp = e->loff == -1 ? nullptr : rec + e->loff + 2 * idx;
  if (e->mxac && e->acof != -1) put<int16_t>(rec + e->acof, int16_t(idx + 1));
  if (e->subsid != DBGRIPST_NONE) {
    const stsecmd *sub = &dbgripstsect[e->subsid];
    uint64_t ver = dbgxtkGetAttrNum(gp(ctx), p->tk.xctx, node, "section_version");
    // A nested section is part of its parent's layout, so another version raises instead of being
    // skipped as at the top level.
    if (ver != sub->cver)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgripsu_start_unpickling_subsection_ver", 3,
             KGE_STR(e->name), KGE_NUM(sub->cver), KGE_NUM(ver));
    return decode_elements(ctx, p, sub, node, v);
  }
  uint64_t u;
  int64_t s;
  switch (e->dtyp) {
    case DBGRM_T_UB8: case DBGRM_T_SEQ:
      dbgripps_ub8(ctx, &p->tk, node, &u);
      put(v, u);
      break;
    case DBGRM_T_SB8:
      dbgripps_sb8(ctx, &p->tk, node, &s);
      put(v, s);
      break;
    case DBGRM_T_UB4:
      dbgripps_ub8(ctx, &p->tk, node, &u);
      put(v, uint32_t(u));
      break;
    case DBGRM_T_SB4:
      dbgripps_sb8(ctx, &p->tk, node, &s);
      // Going through unsigned keeps the bit pattern: -1 is stored as 0xFFFFFFFF and reads back as
      // -1 from a signed field.
      put(v, uint32_t(uint64_t(s)));
      break;
    case DBGRM_T_JTIM: decode_time(ctx, p, e, node, v, lenp); break;
    case DBGRM_T_TEXT: decode_text(ctx, p, sec, e, node, nname, v, lenp); break;
    case DBGRM_T_BFILE: decode_bfile(ctx, p, node, v, lenp); break;
    // The type code comes from the compiled-in tables, not from the document, so an unknown one is
    // an internal error.
    default:
      kgesin(gp(ctx), dbgc_fac(ctx), "pickle_element_type_unknown_in_switch", 1,
             KGE_NUM(e->dtyp));
  }
}

// Goes by the order of the document, not of the table. Elements missing from the document leave
// their fields as they were in rec.
void decode_elements(dbgc *ctx, pickle_state *p, const stsecmd *sec, XmlNode *node, uint8_t *rec) {
  uint32_t n = 0;
  XmlNodeList *kids = dbgxtkGetChildren(gp(ctx), &p->tk, node, nullptr, &n);
  std::string_view prev;
  int idx = 0;
  for (uint32_t i = 0; i < n; ++i) {
    XmlNode *c = XmlDomGetNodeListItem(p->tk.xctx, kids, i);
    std::string_view nm = name_of(ctx, p, c);
    // An empty name would match the first row of the table, so it is treated as unknown.
    const stelmmd *e = nm.empty() ? nullptr
                                  : dbgripfen_find_element_by_name(ctx, sec, nm.data(), nm.size());
    if (!e) {
      // An unknown element is passed over and does not touch prev, so it does not interrupt a run
      // of occurrences around it.
      problem(ctx, p, sec->name, nm, "element not found", 0, 0);
      continue;
    }
    // Counts neighbours of the same name: names A, A, B give 0, 1, 0. Occurrences of one array
    // must therefore stand together.
    idx = !prev.empty() && nm == prev ? idx + 1 : 0;
    prev = nm;
    // Occurrences beyond the slots, and repeats of a scalar, have no place.
    if (idx >= (e->mxac ? e->mxac : 1)) continue;
    decode(ctx, p, sec, e, c, nm, rec, idx);
  }
}

// Accepts null so that the walk from document to root to object needs no test at each step.
XmlNode *first_child(dbgc *ctx, pickle_state *p, XmlNode *n) {
  return n ? dbgrippgn_get_node(ctx, &p->tk, n, nullptr) : nullptr;
}

// Each check raises, and the state may be left half filled; dbgripfu_finish_unpickling copes with
// that.
void start(dbgc *ctx, pickle_state *p, const stfilmd *f, uint64_t id) {
  kgsmp *k = gp(ctx);
  // The language handles are needed below to name the character set for the parser, and later to
  // convert timestamps.
  if (!ctx->nls.lxhnd || !ctx->nls.glo) dbgfdin_diagctx_init_nls(ctx);
  lxlhd *lid = static_cast<lxlhd *>(ctx->nls.lxhnd);
  lxglo *glo = static_cast<lxglo *>(ctx->nls.glo);
  const char *enc = lxhid2name(LXH_ITEM_CHARSET, lxhh2ci(lid, glo), glo);
  dbgxtkInitXmlCtx(k, &p->tk, ctx->heap, DBGXTK_INIT_SUBHEAP, lid, enc, glo);
  dbgripst::floc(ctx, &p->loc, DBGRIPSN_SWEEPABLE, f->fid, id);
  // Tested before the open so that a missing document reports its own error and not a general open
  // failure.
  if (!dbgrfcfe_check_file_existence(ctx, &p->loc, DBGRF_ACC_READ))
    kgesec0(k, dbgc_fac(ctx), DBGRIPST_ERR_NOFILE);
  dbgripst::open(ctx, &p->loc, DBGRF_OF_READ, &p->fd);
  dbgripst::with_file(ctx, &p->fd, [&] {
    dbgxtkReadFromOFile(k, &p->tk, p->tk.heap, ctx, &p->fd, DBGXTK_READ_DISCARD_WS);
  });
  // No document type: its entities and defaults are not ours to apply.
  for (XmlNode *c = first_child(ctx, p, p->tk.doc); c; c = XmlDomGetNextSibling(p->tk.xctx, c))
    if (XmlDomGetNodeType(p->tk.xctx, c) == 10)
      kgesin(k, dbgc_fac(ctx), "dbgripsu_start_unpickling_dtd", 0);
  // A document without a root is reported as a wrong file version as well.
  XmlNode *root = XmlDomGetDocElem(p->tk.xctx, p->tk.doc);
  if (!root || dbgxtkGetAttrNum(k, p->tk.xctx, root, "staging_file_version") !=
                   DBGRIPST_FILE_VERSION)
    kgesec0(k, dbgc_fac(ctx), DBGRIPST_ERR_VERSION);
  // Takes the first node under the root whatever it is, so nothing may precede the object element.
  XmlNode *obj = first_child(ctx, p, root);
  std::string_view found = obj ? name_of(ctx, p, obj) : std::string_view();
  if (found != f->name) {
    // The name comes from the document and can have any length, so only its first 256 bytes go
    // into the error.
    std::string cut(found.substr(0, 256));
    kgesin(k, dbgc_fac(ctx), "dbgripsu_start_unpickling_incorrect_fid_name", 2,
           KGE_STR(cut.c_str()), KGE_STR(f->name));
  }
  p->fid_version = dbgxtkGetAttrNum(k, p->tk.xctx, obj, "fid_version");
  p->kids = dbgxtkGetChildren(k, &p->tk, obj, nullptr, &p->nkids);
  p->cursor = 0;
  new_subheap(ctx, p);
  // Read once per document, so its timestamps are all converted against the same reference date.
  if (int32_t rc = sLdiGetDate(&p->refdate, LDI_TSTZ, 0, 0))
    kgesin(k, dbgc_fac(ctx), "dbgripsu_start_unpickling:date", 1, KGE_NUM(rc));
}

// Stops a read on a context whose document was never started or is already finished. The tag names
// the calling function in the error.
pickle_state *state_of(dbgc *ctx, stgcx *scx, const char *tag) {
  if (!scx || !scx->pst) kgesin(gp(ctx), dbgc_fac(ctx), tag, 1, KGE_HEX(scx));
  return scx->pst;
}

}  // namespace

namespace dbgripst {

// width is how many bytes are copied and len is what the length slot gets. They differ for a file
// handle and for a timestamp marker. A null v must come with a width of 0.
void field(dbgc *ctx, const dbgripri *ri, const char *name, uint8_t *rec, const void *v,
           size_t len, size_t width) {
  uint16_t fid = dbgripmfn_map_fname2fid(ctx, ri->rid, name);
  const dbgripfi &f = ri->fifp[fid];
  // The length is cut only when there is a value: the time marker comes with a null v and has to
  // reach the slot unchanged.
  if (v && len > f.size) len = f.size;
  if (width > f.size) width = f.size;
  if (width) memcpy(rec + f.foff, v, width);
  if (f.loff != DBGRIP_NOSLOT) put<uint16_t>(rec + f.loff, uint16_t(len));
}

void pickleerr_record(dbgc *ctx, const fileloc *fl, const char *sec, size_t seclen,
                      const char *elm, size_t elmlen, const char *desc, uint32_t n1, uint32_t n2,
                      uint8_t *rec) {
  const dbgripri *ri = dbgrip_rinfo_rid(ctx, kPickleErrRid);
  // The caller's buffer must hold at least recsz bytes. Clearing it gives the bytes no field
  // writes a fixed content.
  memset(rec, 0, ri->fifp[0].recsz);
  filehdl fh{};
  ok(ctx, dbgrfifh_init_filehdl(ctx, &fh));
  fh.location = *fl;
  ok(ctx, dbgrfis_init_seekloc(ctx, &fh.position));
  fh.magic = DBGRF_FH_VALID;
  field(ctx, ri, "file_name", rec, &fh, DBGRIPST_BFILE_LEN, sizeof fh);
  // No value is copied; the marker in the length slot asks for the time of the write.
  field(ctx, ri, "error_creation", rec, nullptr, DBGRIPST_SYSTIME, 0);
  if (!sec) seclen = 0;
  if (!elm) elmlen = 0;
  seclen = seclen > NAME_MAX_PICKLEERR ? NAME_MAX_PICKLEERR : seclen;
  elmlen = elmlen > NAME_MAX_PICKLEERR ? NAME_MAX_PICKLEERR : elmlen;
  // Looks at no more than 64 bytes, so a longer description is cut and never scanned to its end.
  size_t dlen = desc ? strnlen(desc, NAME_MAX_PICKLEERR) : 0;
  field(ctx, ri, "section", rec, sec, seclen, seclen);
  field(ctx, ri, "element", rec, elm, elmlen, elmlen);
  field(ctx, ri, "description", rec, desc, dlen, dlen);
  field(ctx, ri, "arg1", rec, &n1, sizeof n1, sizeof n1);
  field(ctx, ri, "arg2", rec, &n2, sizeof n2, sizeof n2);
}

dbgxtk_ctx *reader_toolkit(pickle_state *p) { return &p->tk; }

XmlNode *reader_child(pickle_state *p, uint32_t i) {
  return i < p->nkids ? XmlDomGetNodeListItem(p->tk.xctx, p->kids, i) : nullptr;
}

// The record's 808-byte file_name slot cannot hold the in-memory file
// handle (its magic lies past byte 808): the row goes in from arrays, the
// handle taken whole from the location.
void pickleerr_insert(dbgc *ctx, const fileloc *fl, const uint8_t *rec) {
  filehdl fh{};
  ok(ctx, dbgrfifh_init_filehdl(ctx, &fh));
  fh.location = *fl;
  ok(ctx, dbgrfis_init_seekloc(ctx, &fh.position));
  fh.magic = DBGRF_FH_VALID;
  dbgripitcx itcx;
  dbgripclr_clear_itcx(&itcx);
  void *vals[DBGRIP_MAX_FIELDS] = {};
  uint16_t lens[DBGRIP_MAX_FIELDS] = {};
  int err = dbgc_protect(ctx, [&] {
    ok(ctx, dbgrip_start_iterator(ctx, &itcx, kPickleErrRid, nullptr, const_cast<uint8_t *>(rec),
                                  DBGRIP_MODE_UPDATE, nullptr));
    ok(ctx, dbgriprfdl_refresh_dlens(ctx, &itcx, DBGRIP_DL_TOENG));
    // These are pointers, not values, so rec and fh have to stay in place until the insert is
    // done.
    memcpy(vals, itcx.vals, sizeof vals);
    memcpy(lens, itcx.lens, sizeof lens);
    // Turns the catalogue's field number into the position in the value arrays, which may differ.
    // The result is used as an index, hence the range check after it.
    uint16_t e = itcx.fidx[dbgripmfn_map_fname2fid(ctx, kPickleErrRid, "file_name")];
    if (e >= DBGRIP_MAX_FIELDS) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrippe_pickle_error: file_name", 1, KGE_NUM(e));
    vals[e] = &fh;
    lens[e] = uint16_t(sizeof fh);
    ok(ctx, dbgrip_insdrv_clntmem(ctx, &itcx, kPickleErrRid, vals, lens, 1));
  });
  if (err) {
    // The iterator may have been started before the failure, so it is cleaned up before the error
    // is raised again.
    dbgripicl_iter_cleanup(ctx, &itcx);
    kgerse(gp(ctx));
  }
}

}  // namespace dbgripst

extern "C" {

void dbgripsu_start_unpickling(dbgc *ctx, uint32_t fid, pickle_state **pst, uint32_t oid_lo,
                               uint32_t oid_hi) {
  const stfilmd *f = dbgripgsoma_get_stobmd_addr(ctx, fid, 0);
  // A failed start can leave later members unset, and the finish call tests subheap, tk.mctx and
  // others, so this block has to start out zeroed.
  pickle_state *p = static_cast<pickle_state *>(
      kghalf(gp(ctx), ctx->heap, sizeof(pickle_state), 1, 0, "pickle_state"));
  // Whatever happens below, the end call releases the state.
  *pst = p;
  int err = dbgc_protect(ctx, [&] { start(ctx, p, f, dbgripst::oid(oid_lo, oid_hi)); });
  if (err) {
    dump_doc(ctx, p);
    kgerse(gp(ctx));
  }
}

void dbgripuse_unpickle_section_elements(dbgc *ctx, stgcx *scx, const stsecmd *sec,
                                         XmlNode *node, void *rec) {
  pickle_state *p = state_of(ctx, scx, "dbgripuse_unpickle_section_elements");
  // Copied anew each time because the caller may change the context's flags between calls.
  p->flags = scx->flags;
  decode_elements(ctx, p, sec, node, static_cast<uint8_t *>(rec));
}

// Frees every reader-owned record at once, so a currec handed out from this heap earlier must no
// longer be used.
void dbgrippfrm_free_mem(dbgc *ctx, pickle_state *p) {
  free_subheap(ctx, p);
  new_subheap(ctx, p);
}

// On return sid and currec name the section read. DBGRIPST_NONE with a null record means either
// the end of the document or a section that was skipped.
void dbgripus_unpickle_section(dbgc *ctx, stgcx *scx) {
  if (scx->dir != DBGRIPST_READ)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgripus_unpickle_section_dir", 1, KGE_NUM(scx->dir));
  pickle_state *p = state_of(ctx, scx, "dbgripus_unpickle_section:state");
  p->flags = scx->flags;
  // A reader-owned record lives until the next read unless DBGRIPST_F_KEEPREC is set. Nothing is
  // freed when the last section went into a caller's record.
  if (!(scx->flags & DBGRIPST_F_KEEPREC) && scx->currec &&
      !(scx->sid < DBGRIPST_NSECT && scx->secrec[scx->sid]))
    dbgrippfrm_free_mem(ctx, p);
  scx->sid = DBGRIPST_NONE;
  scx->currec = nullptr;
  if (p->cursor >= p->nkids) return;
  // The cursor moves before anything can fail, so a bad section is not met again by the next read.
  XmlNode *node = XmlDomGetNodeListItem(p->tk.xctx, p->kids, p->cursor++);
  std::string_view nm = name_of(ctx, p, node);
  uint64_t ver = dbgxtkGetAttrNum(gp(ctx), p->tk.xctx, node, "section_version");
  // Set for skipped sections too, so a caller can still ask which version was found.
  p->sec_version = ver;
  const stsecmd *sec = nm.empty() ? nullptr : dbgripfsn_find_section_by_name(ctx, nm.data(), nm.size());
  // With lver and cver both 1, a section of version 2 is skipped, and its row carries 2 and 1.
  if (!sec || ver < sec->lver || ver > sec->cver) {
    if (!sec)
      problem(ctx, p, nm, {}, "section not found", 0, 0);
    else
      problem(ctx, p, nm, {}, "version_mismatch", uint32_t(ver), sec->lver);
    return;
  }
  // A caller's own record must be at least sec->size bytes, since the decoders trust the table and
  // not the buffer.
  uint8_t *rec = static_cast<uint8_t *>(scx->secrec[sec->sid]);
  if (!rec)
    rec = static_cast<uint8_t *>(kghalf(gp(ctx), p->subheap, sec->size, 1, 0, "section_memory"));
  // Set before decoding: if that raises, the context already names the partly filled record and
  // the next read can release it.
  scx->sid = sec->sid;
  scx->currec = rec;
  decode_elements(ctx, p, sec, node, rec);
}

// Also returns 1 at the end of the document, so a loop must test scx->sid to stop.
int dbgriprpss_read_pstaging_section(dbgc *ctx, stgcx *scx) {
  return dbgc_protect(ctx, [&] { dbgripus_unpickle_section(ctx, scx); }) ? 0 : 1;
}

void dbgripfu_finish_unpickling(dbgc *ctx, pickle_state **pst) {
  pickle_state *p = pst ? *pst : nullptr;
  if (!p) return;
  // Errors are held back here so that the state is freed and the caller's pointer cleared in any
  // case; only then is the error raised again.
  int err = dbgc_protect(ctx, [&] {
    free_subheap(ctx, p);
    if (dbgrfifo_is_filedesc_open(ctx, &p->fd)) ok(ctx, dbgrfcf_close_file(ctx, &p->fd));
    if (p->tk.mctx) dbgxtkDestroyXmlCtx(gp(ctx), &p->tk);
  });
  // The dump reads the state, so it has to come before the block is freed.
  if (err) dump_doc(ctx, p);
  kghfrf(gp(ctx), ctx->heap, p, "pickle_state");
  *pst = nullptr;
  if (err) kgerse(gp(ctx));
}

uint64_t dbgrippfv_file_version(dbgc *ctx, stgcx *scx) {
  return state_of(ctx, scx, "dbgrippfv_file_version")->fid_version;
}

uint64_t dbgrippcsv_current_section_version(dbgc *ctx, stgcx *scx) {
  return state_of(ctx, scx, "dbgrippcsv_current_section_version")->sec_version;
}

// A null name gives the first child of any kind. Otherwise the first child with exactly that name
// is returned, or null.
XmlNode *dbgrippgn_get_node(dbgc *, dbgxtk_ctx *tk, XmlNode *node, const char *name) {
  XmlNode *c = XmlDomGetFirstChild(tk->xctx, node);
  if (!name) return c;
  for (; c; c = XmlDomGetNextSibling(tk->xctx, c)) {
    const char *n = XmlDomGetNodeName(tk->xctx, c);
    if (n && strcmp(n, name) == 0) return c;
  }
  return nullptr;
}

const char *dbgripgn_get_nodename(dbgc *, dbgxtk_ctx *tk, XmlNode *node, size_t *len) {
  const char *n = XmlDomGetNodeName(tk->xctx, node);
  if (len) *len = n ? strlen(n) : 0;
  return n;
}

void dbgripps_text(dbgc *ctx, dbgxtk_ctx *tk, XmlNode *node, const char **text, size_t *len) {
  uint32_t n = 0;
  *text = dbgxtkGetNodeValueText(gp(ctx), tk, node, &n);
  *len = *text ? n : 0;
}

void dbgripps_ub8(dbgc *ctx, dbgxtk_ctx *tk, XmlNode *node, uint64_t *out) {
  *out = dbgxtkGetNodeValueNum(gp(ctx), tk, node);
}

void dbgripps_sb8(dbgc *ctx, dbgxtk_ctx *tk, XmlNode *node, int64_t *out) {
  *out = dbgxtkGetNodeValueSignedNum(gp(ctx), tk, node);
}

// Halves the length and adds no terminator. With an odd count the first digit is dropped: both
// 4142 and F4142 give the two bytes AB.
void dbgripcht_convert_hex_to_text(dbgc *, char *text, size_t *len) {
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // A character that is no hexadecimal digit counts as zero.
    return 0;
  };
  size_t n = *len, m = n / 2, start = n - 2 * m;
  // Writing at j never overtakes reading at start + 2 * j, which is what makes decoding in place
  // possible.
  for (size_t j = 0; j < m; ++j)
    text[j] = char(nib(text[start + 2 * j]) << 4 | nib(text[start + 2 * j + 1]));
  *len = m;
}

int dbgrippe_pickle_error(dbgc *ctx, const fileloc *fl, const char *sec, size_t seclen,
                          const char *elm, size_t elmlen, const char *desc, uint32_t n1,
                          uint32_t n2) {
  return dbgc_protect(ctx, [&] {
    // The row is built in this local buffer, so DBGRIP_MAX_RECORD must cover the relation's record
    // size.
    uint8_t rec[DBGRIP_MAX_RECORD];
    dbgripst::pickleerr_record(ctx, fl, sec, seclen, elm, elmlen, desc, n1, n2, rec);
    dbgripst::pickleerr_insert(ctx, fl, rec);
  }) ? 0 : 1;
}

}  // extern "C"
