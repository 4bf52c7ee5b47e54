// The general-configuration report of an incident: the dump groups that
// were written at the time of the error (general configuration, error
// stack, binary call stack, incident header) read back from the incident's
// trace files and written as the package's "config.xml". It reads trace
// files and writes packages, so it sits with the viewer, above both.
#ifndef QUILL_DIAG_VIEWER_DBGGCR_H
#define QUILL_DIAG_VIEWER_DBGGCR_H

#include <cstdint>

extern "C" {

struct dbgc;
struct dbgpcefctx;
struct dbgvf_fhdl;
struct dbgte_rec;
struct dbgxtk_ctx;
struct XmlNode;

enum : uint32_t {
  DBGGCR_TEXTMAX = 512,              // every text value of the document
  DBGGCR_ESBUF = 4096,
  DBGGCR_ESMAX = 4086,               // error-stack characters before "{trunc}\n"
  DBGGCR_NAMEMAX = 121,              // a group name in the path predicate
  DBGGCR_ATTR_PK = 0x1060020,        // incident_pk
  // The kernel library's call-stack attributes.
  DBGGCR_ATTR_CALL_TYPE = 0x4060001,
  DBGGCR_ATTR_CALLEE_RAW = 0x4060002,
  DBGGCR_ATTR_CALLEE_NORM = 0x4060003,
  DBGGCR_ATTR_CALLER_NORM = 0x4060004,
  DBGGCR_ATTR_CALLER_RAW = 0x4060005,
  DBGGCR_ATTR_COMPONENT = 0x4060006,
  DBGGCR_ATTR_FRAME_NBR = 0x4060008,
  DBGGCR_ATTR_SIGNAL_ERR = 0x406000a,
};

// The document being built: elements made with parent 0 go under the
// current parent, or under the root when there is none.
struct dbggcRepCtx {
  dbgc *ctx;
  dbgxtk_ctx *tk;
  XmlNode *root;
  XmlNode *parent;
};

// A report source: called with the group's begin record, it reads the
// group's records up to its end record.
typedef void dbggcRepSrcFn(dbgc *ctx, uint32_t grpid, dbgvf_fhdl *h, dbgte_rec *rec, dbggcRepCtx *rc);
struct dbggcRepSrc {
  const char *name;
  dbggcRepSrcFn *fn;
};
extern const dbggcRepSrc dbggcRepSrcTab[4];

// The packaging callback (component 6, id 1): the report of the incident
// the package is finalized for.
int dbggcCreateReportPkg(dbgc *ctx, dbgpcefctx *cef);
// 0 for incident 0 or an incident without a row; else the document.
int dbggcCreateReportInc(dbgc *ctx, uint64_t iid, uint64_t pkgid);
// Builds the document and writes it as the package's "config.xml"; 1, or
// 0 with the error kept on the error stack.
int dbggcCreateReportXML(dbgc *ctx, uint64_t iid, uint64_t pkgid);

void dbggcGCXMLRepSrc(dbgc *ctx, uint32_t grpid, dbgvf_fhdl *h, dbgte_rec *rec, dbggcRepCtx *rc);
void dbggcESXMLRepSrc(dbgc *ctx, uint32_t grpid, dbgvf_fhdl *h, dbgte_rec *rec, dbggcRepCtx *rc);
void dbggcCSXMLRepSrc(dbgc *ctx, uint32_t grpid, dbgvf_fhdl *h, dbgte_rec *rec, dbggcRepCtx *rc);
void dbggcProbKeyXMLRepSrc(dbgc *ctx, uint32_t grpid, dbgvf_fhdl *h, dbgte_rec *rec, dbggcRepCtx *rc);

// The next record of a group: 0 when it is the group's end record. A
// failed fetch is raised.
int dbggcInDumpFetch(dbgc *ctx, uint32_t grpid, dbgvf_fhdl *h, dbgte_rec **out);
// 1 with the group's name when the record begins a dump group.
int dbggcExtractDump(dbgc *ctx, dbgte_rec *rec, const char **name, uint32_t *len);
XmlNode *dbggcGetParentTag(dbggcRepCtx *rc, XmlNode *parent);
XmlNode *dbggcCreateReportTagText(dbggcRepCtx *rc, const char *elem, const char *text, uint32_t len,
                                  XmlNode *parent);
XmlNode *dbggcCreateReportTagNum(dbggcRepCtx *rc, const char *elem, uint64_t value, XmlNode *parent);
void dbggcCreateReportRecItem(dbggcRepCtx *rc, uint64_t category, const char *name, uint32_t namelen,
                              const char *value, uint32_t valuelen);

}  // extern "C"

#endif
