// Portable staging documents: the compiled-in definitions of what a staged
// object's document holds (sections, their elements, file types and their
// section sets), the staged records those definitions address, the staging
// context, the document writer and reader, and the XML Schemas that
// describe the documents.
#ifndef QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPST_H
#define QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPST_H

#include <cstddef>
#include <cstdint>

#include "diag/home/dbgrapi.h"
#include "platform/nls/ldi.h"

extern "C" {

struct dbgc;
struct fileloc;
struct XmlNode;
struct dbgxtk_ctx;

enum : uint32_t {
  DBGRIPST_MAGIC = 0x1A2B,
  DBGRIPST_NONE = 0xFFFF,            // ends the tables; no section; no sub-section
  DBGRIPST_NSECT = 6,                // section ids 0..5
  DBGRIPST_NFILT = 4,                // file type ids 0..3
  DBGRIPST_UNBOUNDED = 0xFFFFFFFFu,  // maxocc of a section set entry
  DBGRIPST_FILE_VERSION = 3,         // staging_file_version
};

// Section ids.
enum : uint32_t {
  DBGRIPST_SID_STIH = 0, DBGRIPST_SID_ARGT = 1, DBGRIPST_SID_CR = 2,
  DBGRIPST_SID_KR = 3, DBGRIPST_SID_KA = 4, DBGRIPST_SID_FR = 5,
};
// File type ids.
enum : uint32_t {
  DBGRIPST_FID_OLDSTYLE = 0, DBGRIPST_FID_INCIDENT = 1, DBGRIPST_FID_INCIDENT2 = 2,
  DBGRIPST_FID_HM = 3,
};
// File type flag: the old non-portable incident.
enum : uint32_t { DBGRIPST_FF_OLDSTYLE = 0x1 };

// Directions, flags and end flags of the staging context.
enum : uint32_t { DBGRIPST_WRITE = 0, DBGRIPST_READ = 1 };
enum : uint32_t {
  DBGRIPST_F_PICKLEERR = 0x1,        // record reading problems as PICKLEERR rows
  DBGRIPST_F_KEEPREC = 0x2,          // reader-owned records live until the end
  DBGRIPST_F_REPAIR = 0x4,           // on end, close only an incomplete document
};
enum : uint32_t { DBGRIPST_END_MOVE = 0x2 };

// The length-slot value of a file handle, and of a timestamp that asks for
// the time of the write.
inline constexpr uint16_t DBGRIPST_BFILE_LEN = 808;
inline constexpr uint16_t DBGRIPST_JTIM_LEN = 20;
inline constexpr uint16_t DBGRIPST_SYSTIME = 0x7FFE;

// Errors.
enum {
  DBGRIPST_ERR_VERIFY = 48304,       // tail check failed, file missing, or another object's file
  DBGRIPST_ERR_NOFILE = 48310,       // no sweepable staging file
  DBGRIPST_ERR_VERSION = 48324,      // staging_file_version other than 3
  DBGRIPST_ERR_SCHEMA = 48325,       // schema validation: message, line
  DBGRIPST_ERR_FTYPE = 48326,        // unknown file type name
  DBGRIPST_ERR_SNSTYPE = 48327,      // unknown file-name service name
};

// ---------------------------------------------------------------------------
// Definitions.

struct stelmmd {
  uint32_t sid;
  uint16_t eid;                      // 0xFFFF ends the table
  uint16_t flg;
  const char *name;
  const char *desc;
  uint32_t dtyp;                     // field type code; 0 nests subsid
  int16_t size;
  int16_t aesz;                      // width of one occurrence
  int16_t mxac;                      // 0: scalar
  int16_t doff;
  int16_t loff;                      // u16 length slot(s), -1 for none
  int16_t acof;                      // u16 occurrence count, -1 for none
  uint32_t subsid;
  uint32_t minocc;
};

struct stsecmd {
  uint32_t sid;                      // 0xFFFF ends the table
  const char *name;
  const char *desc;
  uint16_t flg;
  uint16_t size;                     // section record size
  uint32_t lver;
  uint32_t cver;
  int32_t ElmCount;
  const stelmmd *elm;
  uint32_t reserved;
};

struct stfset {
  uint32_t fid;
  uint32_t sid;                      // 0xFFFF ends the set
  const char *desc;
  uint32_t order;                    // 0xFFFF: any number, any order
  uint32_t minocc;
  uint32_t maxocc;
  uint32_t flag;
};

struct stgcx;
typedef void dbgripstswcb(dbgc *ctx, stgcx *scx);

struct stfilmd {
  uint32_t fid;                      // 0xFFFF ends the table
  const char *name;
  const char *prefix;                // null: none
  const char *desc;
  uint32_t nmsid;
  int32_t nmeid;
  uint32_t flg;
  uint32_t lver;
  uint32_t cver;
  dbgripstswcb **swcb;               // the slot holding the sweep callback; null: none
  const stfset *fset;
  uint32_t lockdisc;
};

// The incident layer's sweep callback (dbgrimswcb_sweep_cb, null while
// that layer is absent), named by the Incident and Incident_2 rows;
// tests replace it.
extern dbgripstswcb *dbgripst_swcb_slot;

extern const stsecmd dbgripstsect[DBGRIPST_NSECT + 1];
extern const stfilmd dbgripstfilt[DBGRIPST_NFILT + 1];

const stsecmd *dbgripfsn_find_section_by_name(dbgc *ctx, const char *name, size_t len);
const stelmmd *dbgripfen_find_element_by_name(dbgc *ctx, const stsecmd *sec, const char *name,
                                              size_t len);
const stfilmd *dbgripffn_find_fid_by_name(dbgc *ctx, const char *name);
int dbgripxufid_extract_ufid(const char *text, const char *fmt, uint64_t *id);

// ---------------------------------------------------------------------------
// Staged records. The incident layer owns their contents; the offsets of
// the element tables are taken from these layouts.

struct pickle_state;

struct stgcx {
  uint32_t magic;
  uint32_t fid;
  uint32_t oid_lo;
  uint32_t oid_hi;
  uint32_t sid;                      // section to write; section read
  uint32_t dir;
  uint32_t flags;
  uint32_t swflags;
  uint32_t cbop;
  uint32_t cbstatus;
  void *secrec[DBGRIPST_NSECT];      // caller-owned section records
  pickle_state *pst;
  uintptr_t cbctx;
  void *currec;
};

struct dbgriargt {
  uint16_t len;
  char text[65];
};

struct dbgricr {
  uint64_t iid;
  uint64_t pid;
  ldidate creatm;
  uint16_t creatm_len;
  ldidate clostm;
  uint16_t clostm_len;
  uint32_t status;
  uint32_t flags;
  uint32_t fldctl;
  char errfac[11];
  uint16_t errfac_len;
  uint32_t errnum;
  dbgriargt errargv[13];
  char sigcmp[65];
  uint16_t sigcmp_len;
  char sigsubcmp[65];
  uint16_t sigsubcmp_len;
  char suspcmp[65];
  uint16_t suspcmp_len;
  char suspsubcmp[65];
  uint16_t suspsubcmp_len;
  char ecid[65];
  uint16_t ecid_len;
  uint32_t impact;
};

struct dbgrikr {
  uint64_t iid;
  uint32_t flags;
  char kname[65];
  uint16_t kname_len;
  char value[527];
  uint16_t value_len;
};

enum { DBGRIKA_MAX = 10 };
struct dbgrika {
  uint64_t iid;
  uint16_t count;
  dbgrikr keys[DBGRIKA_MAX];
};

struct dbgrifr {
  uint64_t iid;
  uint32_t ownid;
  uint32_t flags;
  filehdl bfile;
  uint16_t bfile_len;
  // Keeps the size the incident handle's layout (and the views reading
  // it) was laid out with.
  uint8_t spare[8];
};

// The incident header (dbgristih) belongs to the incident layer; section 0
// describes its first part at these places, which that layer checks
// against its own layout at compile time.
enum : uint16_t {
  DBGRIPST_STIH_IID = 112,
  DBGRIPST_STIH_PID = 120,
  DBGRIPST_STIH_PKEY = 128,
  DBGRIPST_STIH_PKEY_LEN = 680,
  DBGRIPST_STIH_CREATM = 2016,
  DBGRIPST_STIH_SIZE = 3352,
};
inline constexpr uint16_t DBGRIPST_STIH_PKEY_SIZE = 551;

// ---------------------------------------------------------------------------
// Context and writer. 1, or 0 with the error kept.

int dbgripscxi_stgcx_init(dbgc *ctx, stgcx *scx, uint32_t fid, uint32_t oid_lo, uint32_t oid_hi,
                          uint32_t dir, uint32_t flags, uintptr_t cbctx);
int dbgrippsb_pstaging_begin(dbgc *ctx, stgcx *scx);
int dbgripsws_staging_write_section(dbgc *ctx, stgcx *scx);
int dbgrippse_pstaging_end(dbgc *ctx, stgcx *scx, uint32_t endflags);
int dbgripif_invoke_finalize(dbgc *ctx, const char *ftname, uint32_t oid_lo, uint32_t oid_hi);

// Steps; these raise.
void dbgripops_open_pickling_state(dbgc *ctx, stgcx *scx);
void dbgripcps_close_pickling_state(dbgc *ctx, stgcx *scx);
void dbgripsp_start_pickling(dbgc *ctx, uint32_t fid, uint32_t oid_lo, uint32_t oid_hi);
void dbgripfp_finish_pickling(dbgc *ctx, stgcx *scx);
void dbgripps_pickle_section(dbgc *ctx, stgcx *scx);
void dbgrippse_pickle_section_elements(dbgc *ctx, filedesc *fd, const stsecmd *sec,
                                       const void *rec);
// Tail check; *complete (when asked) is 1 for a document that ends with
// the end tag of Staging_Document.
void dbgripvf_verify_file(dbgc *ctx, const fileloc *fl, const char *ftname, int *complete);
int dbgripsi_scan_input(const void *bytes, size_t len);
size_t dbgripcth_convert_text_to_hex(dbgc *ctx, const void *bytes, char *out, size_t len);

// ---------------------------------------------------------------------------
// Reader.

int dbgriprpss_read_pstaging_section(dbgc *ctx, stgcx *scx);
uint64_t dbgrippfv_file_version(dbgc *ctx, stgcx *scx);
uint64_t dbgrippcsv_current_section_version(dbgc *ctx, stgcx *scx);
int dbgrippe_pickle_error(dbgc *ctx, const fileloc *fl, const char *sec, size_t seclen,
                          const char *elm, size_t elmlen, const char *desc, uint32_t n1,
                          uint32_t n2);

// Steps; these raise.
void dbgripsu_start_unpickling(dbgc *ctx, uint32_t fid, pickle_state **pst, uint32_t oid_lo,
                               uint32_t oid_hi);
void dbgripus_unpickle_section(dbgc *ctx, stgcx *scx);
void dbgripfu_finish_unpickling(dbgc *ctx, pickle_state **pst);
void dbgrippfrm_free_mem(dbgc *ctx, pickle_state *pst);
// Decodes the children of a section node into rec, by the rules of the
// reading context's document.
void dbgripuse_unpickle_section_elements(dbgc *ctx, stgcx *scx, const stsecmd *sec,
                                         XmlNode *node, void *rec);

// Document nodes.
XmlNode *dbgrippgn_get_node(dbgc *ctx, dbgxtk_ctx *tk, XmlNode *node, const char *name);
const char *dbgripgn_get_nodename(dbgc *ctx, dbgxtk_ctx *tk, XmlNode *node, size_t *len);
void dbgripps_text(dbgc *ctx, dbgxtk_ctx *tk, XmlNode *node, const char **text, size_t *len);
void dbgripps_ub8(dbgc *ctx, dbgxtk_ctx *tk, XmlNode *node, uint64_t *out);
void dbgripps_sb8(dbgc *ctx, dbgxtk_ctx *tk, XmlNode *node, int64_t *out);
// Decodes hexadecimal digits in place; *len in and out.
void dbgripcht_convert_hex_to_text(dbgc *ctx, char *text, size_t *len);

// ---------------------------------------------------------------------------
// Schemas and validation.

int dbgripxsd_create_xsd(dbgc *ctx);
int dbgripxsd_create_relation_xsd(dbgc *ctx);
int dbgripps_verify_schema(dbgc *ctx, const char *ftname, uint32_t oid_lo, uint32_t oid_hi,
                           const char *snsname);
const char *dbgripxsd_map_type(dbgc *ctx, uint32_t dtyp);

}  // extern "C"

#endif
