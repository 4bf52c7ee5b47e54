// One incident's staging document (header, record, two keys, one file):
// written through the staging writer (begin, four sections, end with the
// move to the first-sweep name; the file is opened again for every append)
// and read back section by section into the incident's records, against
// libxml2 used directly: the same document written with its text writer
// into one file, and read into memory, parsed and walked with its tree
// API, each element's text taken. Run with --benchmark_repetitions to interleave.
#include <benchmark/benchmark.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/benchhome.h"
#include "diag/core/dbgc.h"
#include "diag/home/dbgrf.h"
#include "diag/repository/catalog/dbgripsn.h"
#include "diag/repository/catalog/dbgripst.h"
#include "kernel/kge.h"
#include "diag/incident/dbgrim.h"

// A staged incident: the header and a key array for section 4.
struct stg_inc : dbgristih {
  dbgrika ika;
};

namespace {

void set_text(char *dst, uint16_t *len, const char *s, size_t n) {
  memcpy(dst, s, n);
  *len = uint16_t(n);
}

struct Env : benchhome::Home {
  std::string sweep;
  stg_inc h{};
  Env() : Home("incident_staging") {
    if (!ctx) return;
    char buf[DBGRF_PATH_BUF] = {};
    dbgrfgsp_get_service_path(ctx, buf, sizeof buf, DBGR_SVC_SWEEP);
    sweep = buf;
    fill();
  }
  void fill() {
    h.iid = 7;
    h.pid = 3;
    set_text(h.pkey, &h.pkey_len, "TVK 600 [kgh<&>]", 16);
    lditz tz{2, 0, 0};
    LdiDateConstructN(&h.creatm, 2026, 12, 15, 6, 30, 5, 123000000, &tz, LDI_TSTZ);
    dbgricr &r = h.icr;
    r.iid = 7;
    r.pid = 3;
    r.creatm = h.creatm;
    r.creatm_len = DBGRIPST_JTIM_LEN;
    r.clostm_len = DBGRIPST_SYSTIME;
    r.errnum = 600;
    set_text(r.errfac, &r.errfac_len, "TVK", 3);
    set_text(r.errargv[0].text, &r.errargv[0].len, "internal", 8);
    set_text(r.errargv[1].text, &r.errargv[1].len, "a\tb", 3);
    set_text(r.sigcmp, &r.sigcmp_len, "dbgr", 4);
    h.ika.iid = 7;
    h.ika.count = 2;
    for (int i = 0; i < 2; ++i) {
      h.ika.keys[i].iid = 7;
      set_text(h.ika.keys[i].kname, &h.ika.keys[i].kname_len, "SID", 3);
      set_text(h.ika.keys[i].value, &h.ika.keys[i].value_len, "42", 2);
    }
    h.ifr.iid = 7;
    dbgrfifh_init_filehdl(ctx, &h.ifr.bfile);
    dbgrfspsda_set_pathinfo_svctypediralt(ctx, &h.ifr.bfile.location.path, DBGR_SVC_INCIDENT, 1,
                                          "incdir_7", nullptr, nullptr, nullptr, nullptr, nullptr);
    dbgrfsff_set_fileinfo_fullname(ctx, &h.ifr.bfile.location.file, "x_1.trc");
    h.ifr.bfile_len = DBGRIPST_BFILE_LEN;
  }
  bool write() {
    stgcx &s = h.scx;
    dbgripscxi_stgcx_init(ctx, &s, DBGRIPST_FID_INCIDENT, 7, 0, DBGRIPST_WRITE, 0, 0);
    if (!dbgrippsb_pstaging_begin(ctx, &s)) return false;
    void *recs[] = {&h, nullptr, &h.icr, nullptr, &h.ika, &h.ifr};
    for (uint32_t sid : {0u, 2u, 4u, 5u}) {
      s.sid = sid;
      s.currec = recs[sid];
      if (!dbgripsws_staging_write_section(ctx, &s)) return false;
    }
    return dbgrippse_pstaging_end(ctx, &s, DBGRIPST_END_MOVE) == 1;
  }
  std::string path(const char *name) const { return sweep + "/" + name; }
};

Env &env() {
  static Env e;
  return e;
}

void BM_StagingWrite(benchmark::State &st) {
  Env &e = env();
  if (!e.ctx) return st.SkipWithError("no repository");
  for (auto _ : st)
    if (!e.write()) return st.SkipWithError("write failed");
}

void BM_StagingRead(benchmark::State &st) {
  Env &e = env();
  if (!e.ctx || !e.write()) return st.SkipWithError("no document");
  std::filesystem::rename(e.path("stg1_7_inc.swp"), e.path("stg2_7_inc.swp"));
  stg_inc out{};
  for (auto _ : st) {
    stgcx s{};
    dbgripscxi_stgcx_init(e.ctx, &s, DBGRIPST_FID_INCIDENT, 7, 0, DBGRIPST_READ, 0, 0);
    s.secrec[0] = &out;
    s.secrec[2] = &out.icr;
    s.secrec[4] = &out.ika;
    s.secrec[5] = &out.ifr;
    int n = 0;
    if (!dbgrippsb_pstaging_begin(e.ctx, &s)) return st.SkipWithError("begin failed");
    while (dbgriprpss_read_pstaging_section(e.ctx, &s) && s.sid != DBGRIPST_NONE) ++n;
    dbgrippse_pstaging_end(e.ctx, &s, 0);
    if (n != 4) return st.SkipWithError("sections missing");
  }
}

// The runtime's XML layer takes over libxml2's loader for its own calls:
// the peer reads the file's bytes itself and parses them from memory.
xmlDocPtr parse_file(const std::string &path) {
  std::string bytes;
  if (FILE *f = fopen(path.c_str(), "rb")) {
    char buf[8192];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    fclose(f);
  }
  return xmlReadMemory(bytes.data(), int(bytes.size()), path.c_str(), nullptr,
                       XML_PARSE_NONET | XML_PARSE_NOBLANKS);
}

// The document as written by the staging writer, walked into libxml2's
// text writer: the same elements, attributes and texts.
void emit(xmlTextWriterPtr w, xmlNodePtr n) {
  for (; n; n = n->next) {
    if (n->type == XML_TEXT_NODE) {
      xmlTextWriterWriteString(w, n->content);
      continue;
    }
    if (n->type != XML_ELEMENT_NODE) continue;
    xmlTextWriterStartElement(w, n->name);
    for (xmlAttrPtr a = n->properties; a; a = a->next)
      xmlTextWriterWriteAttribute(w, a->name, a->children ? a->children->content : BAD_CAST "");
    emit(w, n->children);
    xmlTextWriterFullEndElement(w);
  }
}

void BM_Libxml2Write(benchmark::State &st) {
  Env &e = env();
  if (!e.ctx || !e.write()) return st.SkipWithError("no document");
  xmlDocPtr doc = parse_file(e.path("stg1_7_inc.swp"));
  if (!doc) return st.SkipWithError("no tree");
  std::string out = e.path("libxml2.xml");
  for (auto _ : st) {
    xmlTextWriterPtr w = xmlNewTextWriterFilename(out.c_str(), 0);
    xmlTextWriterStartDocument(w, "1.0", "US-ASCII", nullptr);
    emit(w, xmlDocGetRootElement(doc));
    xmlTextWriterEndDocument(w);
    xmlFreeTextWriter(w);
  }
  xmlFreeDoc(doc);
}

size_t walk(xmlNodePtr n) {
  size_t bytes = 0;
  for (; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (n->children && n->children->type == XML_TEXT_NODE) {
      xmlChar *t = xmlNodeGetContent(n);
      bytes += strlen(reinterpret_cast<char *>(t));
      xmlFree(t);
    }
    bytes += walk(n->children);
  }
  return bytes;
}

void BM_Libxml2Read(benchmark::State &st) {
  Env &e = env();
  if (!e.ctx || !e.write()) return st.SkipWithError("no document");
  std::string in = e.path("stg1_7_inc.swp");
  for (auto _ : st) {
    xmlDocPtr doc = parse_file(in);
    benchmark::DoNotOptimize(walk(xmlDocGetRootElement(doc)));
    xmlFreeDoc(doc);
  }
}

BENCHMARK(BM_StagingWrite);
BENCHMARK(BM_Libxml2Write);
BENCHMARK(BM_StagingRead);
BENCHMARK(BM_Libxml2Read);

}  // namespace

BENCHMARK_MAIN();
