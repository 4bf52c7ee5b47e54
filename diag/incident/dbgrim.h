// Incident store: the incident handle and header, the row images of
// INCIDENT, PROBLEM, INCCKEY and INCIDENT_FILE, incident creation (at once
// into the relations), problems by problem key, incident directories and
// files, correlation keys, the alert message of an incident and the
// operations behind CREATE INCIDENT and REGISTER INCIDENT FILE.
//
// Exported operations return 1, or 0 with the error kept on the error
// stack, unless their comment says that they raise.
#ifndef QUILL_DIAG_INCIDENT_DBGRIM_H
#define QUILL_DIAG_INCIDENT_DBGRIM_H

#include <cstddef>
#include <cstdint>

#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/alert/dbgrlapi.h"
#include "diag/home/dbgrapi.h"
#include "platform/nls/ldi.h"

struct tloc;
extern "C" {

struct dbgc;
struct dbgvpincfile;

enum : uint32_t {
  DBGRIICHD_MAGIC = 0x1a2b3c4d,
  DBGRIM_RID_INCIDENT = 2,
  DBGRIM_RID_PROBLEM = 3,
  DBGRIM_RID_INCCKEY = 4,
  DBGRIM_RID_INCFILE = 5,
  DBGRIM_RID_METER = 48,             // INC_METER_INFO
  DBGRIM_RID_ACTINC = 94,            // v_actinc
  DBGRIM_RID_ACTPROB = 95,           // v_actprob
  DBGRIM_PKEY_MAX = 550,             // problem key bytes, without the NUL
  DBGRIM_TEXT_MAX = 64,              // components, ECID, arguments, key names
  DBGRIM_KVALUE_MAX = 526,           // key values
  DBGRIM_NARGS = 12,
  DBGRIM_FACIL_MAX = 10,
  DBGRIM_MSG_MAX = 1024,             // message text of CREATE INCIDENT
  DBGRIM_SHORTIID_MOD = 1000000000u,
  DBGRIM_MAX_FILES = 10,
  DBGRIM_ATTR_BUF = 129,
  DBGRIM_HASH_BUF = 65,
};

// Header flags.
// DBGRIM_F_OLDFORM: a staged incident that began in the old-style form.
enum : uint32_t {
  DBGRIM_F_SHOWMULTI = 0x1, DBGRIM_F_DEBUG = 0x4, DBGRIM_F_STAGED = 0x8, DBGRIM_F_OLDFORM = 0x10,
};
// The event "enable_xml_inc_staging".
enum : uint32_t { DBGRIM_EV_XMLSTG = 0x116000b };
// Flags of dbgrim_create_incident and of the key writes.
enum : uint16_t { DBGRIM_CF_STAGED = 0x2, DBGRIM_KF_STAGED = 0x2 };
// Incident states.
enum : uint32_t {
  DBGRIM_ST_EMPTY = 0, DBGRIM_ST_COLLECTING = 1, DBGRIM_ST_READY = 2, DBGRIM_ST_TRACKING = 3,
  DBGRIM_ST_CLOSED = 4, DBGRIM_ST_DATA_REMOVED = 5, DBGRIM_ST_PURGED = 6, DBGRIM_ST_INCOMPLETE = 7,
};
// Canned predicates of the relation layer used here.
enum : uint32_t { DBGRIM_PRED_IID = 0, DBGRIM_PRED_PROBKEY = 2, DBGRIM_PRED_INCFILE = 3 };

enum {
  DBGRIM_ERR_NOTINIT = 48315,        // the repository is not set up on disk
  DBGRIM_ERR_OUTSIDE = 48323,        // a file to register lies outside the home
  DBGRIM_ERR_NOSTAGE = 48310,        // the old-style staging file is missing
  DBGRIM_ERR_NOFILE_OS = 48127,      // the file does not exist
  DBGRIM_ERR_STATE = 48309,          // a refused change of state (current, requested)
};

// PROBLEM row image (relation id 3, 780-byte record).
struct dbgripr {
  uint64_t pid;
  uint64_t firstinc;
  ldidate firstinc_time;
  uint16_t firstinc_time_len;
  uint64_t lastinc;
  ldidate lastinc_time;
  uint16_t lastinc_time_len;
  uint32_t impact[4];
  char pkey[551];
  uint16_t pkey_len;
  char sr[65];
  uint16_t sr_len;
  char bug[65];
  uint16_t bug_len;
};

// The incident header: what an incident is made of before it reaches the
// repository. The staging document's section 0 describes its first part.
struct dbgristih {
  stgcx scx;
  uint64_t iid;
  uint64_t pid;
  char pkey[551];
  uint16_t pkey_len;
  dbgricr icr;
  ldidate creatm;
  uint32_t flags;                    // DBGRIM_F_*
  dbgrifr ifr;
  dbgrl_msg_detail alert;
  char attrbuf[DBGRIM_ATTR_BUF];
  char hashbuf[DBGRIM_HASH_BUF];
  const char *msgtxt;
  uint32_t spare;
  uint32_t magic;
};

// The incident handle: header, problem row, iterator context, key array
// and the files read back.
struct dbgriichd {
  dbgristih hdr;
  dbgripr prob;
  dbgripitcx itcx;
  dbgrika ika;
  uint32_t nfiles;
  dbgrifr files[DBGRIM_MAX_FILES];
};

// Update request of the row-update callback.
enum : uint32_t { DBGRIM_OP_CLOSE = 1, DBGRIM_OP_STATE = 2, DBGRIM_OP_PROBLEM = 3 };
enum : uint8_t { DBGRIM_PM_SR = 0x4, DBGRIM_PM_BUG = 0x8 };
struct dbgrimdmlctx {
  uint8_t mask;
  uint32_t opcode;
  uint32_t state;
  dbgripr prob;
};

// Incident metadata array: pointers at the caller's texts.
struct dbgrimimde {
  const char *name;
  const char *value;
  uint16_t name_len;
  uint16_t value_len;
  uint32_t flags;
};
struct dbgrimimda {
  uint64_t iid;
  uint32_t capacity;
  uint32_t count;
  dbgrimimde *entries;
};

// Handle and rows.
int dbgristih_init(dbgc *ctx, dbgristih *hdr);
int dbgrim_init_ichd(dbgc *ctx, dbgriichd *ichd);
void dbgrimiicr_init_icr(dbgc *ctx, dbgristih *hdr);
void dbgrifr_init(dbgrifr *fr);
uint32_t dbgrimshortiid(uint64_t iid);

// Creation.
int dbgrim_create_incident(dbgc *ctx, dbgristih *hdr, uint16_t flags);
int dbgricii_create_inc_immed(dbgc *ctx, dbgriichd *ichd);   // raises
uint32_t dbgrimaic_add_inc_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action);
void dbgrimaic_add_one_inc(dbgc *ctx, dbgriichd *ichd, uint32_t status);   // raises
void dbgrimpind_prep_incdump_dir(dbgc *ctx, dbgristih *hdr);                // raises

// Staged incidents.
int dbgrimxise_xml_incstg_enabled(dbgc *ctx);
int dbgrimbsi_begin_staged_inc(dbgc *ctx, dbgristih *hdr, uint64_t iid);
int dbgricis_create_inc_staging(dbgc *ctx, dbgristih *hdr);
int dbgrimssf_switch_stage_file(dbgc *ctx, dbgriichd *ichd, uint64_t iid, uint32_t fid);
int dbgrimesi_end_staged_inc(dbgc *ctx, dbgristih *hdr, uint64_t iid);
int dbgrimcs_close_staging(dbgc *ctx, dbgristih *hdr);
// Old-style staging file "stg_%u" in the stage directory; these raise.
// The old-style staging file's name (at most 64 bytes with its end, into
// buf) and its location.
void dbgrimgidn_gen_stg_name(dbgc *ctx, char *buf, uint64_t iid);
void dbgrim_setup_staging_fileloc(dbgc *ctx, fileloc *fl, uint64_t iid);
void dbgrios_open_staging(dbgc *ctx, fileloc *fl, filedesc *fd, uint64_t iid, uint32_t opflags);
void dbgriws_write_staging(dbgc *ctx, filedesc *fd, const void *data, uint32_t len);
// Debug: the stage directory emptied (made again); the sweep directory
// is left alone.
int dbgrimrmast_remove_all_stgfiles(dbgc *ctx);

// States and row updates.
void dbgrimistr_inc_statetran(dbgc *ctx, dbgricr *icr, uint32_t state);                 // raises
uint32_t dbgrimdmlcb_dml_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action);
void dbgrimcisi_change_inc_state_i(dbgc *ctx, dbgrippred *pred, uint32_t state);        // raises
int dbgrimcis_change_inc_state(dbgc *ctx, uint64_t iid, uint32_t state);
uint32_t dbgrim_set_flag_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action);
int dbgrim_set_inc_flag(dbgc *ctx, uint64_t iid, uint32_t bits);                        // raises
int dbgrimcai_count_actinc(dbgc *ctx, uint32_t *count);
int dbgrimcap_count_actprob(dbgc *ctx, uint32_t *count);
// Deletes the rows of a relation keyed by incident_id; raises.
int dbgrim_purge_by_iid(dbgc *ctx, uint32_t rid, uint64_t iid);

// Close, purge and cleanup. dbgrim_purge_incident and dbgrim_remove_incdir
// are those repository upkeep calls (diag/repository/upkeep/dbgru_up.h).
void dbgrimclii_close_incident_i(dbgc *ctx, dbgrippred *pred);   // raises
int dbgrimcli_close_incident(dbgc *ctx, uint64_t iid);
void dbgrim_cleanup_purged_incidents(dbgc *ctx);                 // raises
int dbgrim_purge_incident(dbgc *ctx, dbgrippred *pred);
int dbgrim_remove_incdir(dbgc *ctx, uint64_t iid, uint32_t flags);

// Problems.
int dbgrim_assign_inc_to_prob(dbgc *ctx, dbgriichd *ichd);  // raises
uint32_t dbgrimpacb_prob_assign_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action);
int dbgrimiipr_init_ipr(dbgc *ctx, dbgripr *pr, uint64_t pid, const char *pkey, uint16_t pkey_len,
                        uint64_t first, uint64_t last);
int dbgrimspi_set_probimp(dbgc *ctx, dbgripr *pr, const char *pkey);
int dbgrimt1io_t1_is_older(dbgc *ctx, const ldidate *t1, const ldidate *t2);

// Directories and files.
int dbgrim_setup_incdir_name(dbgc *ctx, pathinfo *pi, uint64_t iid);   // raises
void dbgrimgidn_gen_incdir_name(char *buf, uint64_t iid);               // 32 bytes
int dbgrim_create_incdir(dbgc *ctx, pathinfo *pi, uint64_t iid);
int dbgrimcdd_create_diagdir(dbgc *ctx, pathinfo *pi);                  // raises
int dbgrimgifd_get_iid_from_dirname(const char *name, uint64_t *iid);
void dbgrimaif_add_incfile(dbgc *ctx, dbgriichd *ichd);                 // raises
void dbgrimaif2_add_incfile_2(dbgc *ctx, dbgriichd *ichd, dbgrifr *fr, int staged);  // raises
void dbgrimafi_add_incfile_immed(dbgc *ctx, dbgrifr *fr, int upsert);   // raises
uint32_t dbgrim_prep_incfile_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action);
int dbgrimxaif_exec_add_incfile(dbgc *ctx, const dbgvpincfile *args);

// Metadata arrays and keys.
int dbgrimimdaa_alloc(dbgc *ctx, dbgrimimda *a, uint32_t capacity);
int dbgrimimdaf_free(dbgc *ctx, dbgrimimda *a);
int dbgrimimdai_init(dbgc *ctx, dbgrimimda *a, dbgrimimde *entries, uint32_t capacity);
int dbgrimdapk_pack_imda(dbgc *ctx, dbgrimimda *a, uint64_t iid, const char *name, uint16_t name_len,
                         const char *value, uint16_t value_len, uint32_t flags);
int dbgrimdain_insert_imda(dbgc *ctx, dbgriichd *ichd, dbgrimimda *a, uint16_t flags);
int dbgrimpimd_pack_incmd(dbgc *ctx, dbgrika *ka, uint64_t iid, const char *name, uint16_t name_len,
                          const char *value, uint16_t value_len, uint32_t flags);
int dbgriminmd_ins_incmd(dbgc *ctx, dbgriichd *ichd, dbgrika *ka, uint16_t flags);
uint32_t dbgrimaikcb_add_incck_cb(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action);
int dbgrimichd_pack_incmd(dbgc *ctx);
int dbgrimaimh_addimd_ichd(dbgc *ctx);

// Sweeps of staged incidents. The callback and the one-record reader
// raise; the entry points return 1, or 0 with the error kept.
void dbgrimswcb_sweep_cb(dbgc *ctx, stgcx *scx);
void dbgrimxsia_exec_swpinc_action(dbgc *ctx, uint64_t iid, uint32_t sid, dbgriichd *ichd, dbgrika *ka,
                                   uint32_t *written, uint32_t fid);
void dbgrimascx_alloc_sweep_cbcx(dbgc *ctx, stgcx *scx);
void dbgrimfscx_free_sweep_cbcx(dbgc *ctx, stgcx *scx);
void dbgrimmii_mark_inc_incmpl(dbgc *ctx, uint64_t iid);
uint32_t dbgrimmicb_mark_inc_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action);
int dbgrimswi_sweep_incident(dbgc *ctx, uint64_t iid, uint32_t *status);
typedef void dbgrimswlcb(dbgc *ctx, uint32_t oid_lo, uint32_t oid_hi, uint32_t outcome);
int dbgrimswir2_sweep_inc_range_2(dbgc *ctx, uint64_t lo, uint64_t hi, int32_t limit, uint32_t *stopped,
                                  uint32_t flags, dbgrimswlcb *cb);
int dbgrimswir_sweep_inc_range(dbgc *ctx, uint64_t lo, uint64_t hi, dbgrimswlcb *cb);
// Old-style staging files: a wrong item length, a key count above 10, a
// locator text above the file layer's longest or a record of another
// incident is 48324.
int dbgrimsoi_sweep_oldsty_inc(dbgc *ctx, uint64_t iid, uint32_t *outcome);
void dbgrimswop_sweep_one_opcode(dbgc *ctx, uint64_t iid, uint16_t code, dbgriichd *ichd, dbgrika *ka,
                                 filedesc *fd, uint32_t *written);
int dbgrimrs_read_staging(dbgc *ctx, filedesc *fd, void *buf, uint32_t expected, int noend);
int dbgrimrsi_read_stage_item(dbgc *ctx, filedesc *fd, void *buf, uint32_t *len, int noend);
// Incident dump files: begin diverts the thread's tracing into a file of
// the incident's directory, end closes it again.
struct dbgtfFile;
int dbgrimbid_begin_incdump(dbgc *ctx, dbgriichd *ih, dbgtfFile *f, const char *name, const char *errtext,
                            uint32_t errlen);
int dbgrimeid_end_incdump(dbgc *ctx, dbgtfFile *f);
// Brings the incident dump f (both files) to disk; with entries also the
// directory that names them, its own entry and the process trace file, so
// that the rows naming them never outlive them. Called before a staged
// document holding those rows is ended (entries), and before the incident
// is ended (the dump's later content).
int dbgrim_sync_incdump(dbgc *ctx, dbgtfFile *f, int entries);
// The older form on a trace-location stack: the dump file is pushed as a
// location of the incident directory (counted under the incident service
// when count is set) and registered as an incident file; stop pops it.
int dbgrim_start_incdump_old(dbgc *ctx, tloc *t, dbgriichd *ih, int32_t fileno, const char *tracename,
                             const char *name, int count);
int dbgrim_stop_incdump_old(dbgc *ctx, tloc *t);

// Incident information and alert message.
int dbgrim_pack_incinfo(dbgc *ctx, dbgristih *hdr, const char *facility, uint32_t errnum,
                        uint32_t flood, uint32_t impact, const char *sigcomp, const char *sigsub,
                        const char *suspcomp, const char *suspsub, const char *ecid,
                        const char *pkey, uint16_t pkey_len, uint32_t flags);
void dbgrimpea_pack_errarg(dbgc *ctx, dbgristih *hdr, uint32_t n, const char *text, uint32_t len);
int dbgrim_pack_alert(dbgc *ctx, dbgristih *hdr, uint32_t type, const char *pkey, const char *path,
                      const uint32_t *impacts, const char *msg);
// Writes at most size bytes, always terminated.
void dbgrimbam_build_alert_msg(dbgc *ctx, dbgristih *hdr, char *out, size_t size, const char *msg,
                               uint16_t msglen, const char *dirpath);

// Requests and set-up.
int dbgrimxcri_exec_create_inc(dbgc *ctx, dbgriichd *ichd);
int dbgrimiiha_init_ichd_all(dbgc *ctx, dbgriichd *ichd, uint64_t iid, int withid);
int dbgrim_initialize(dbgc *ctx);

}  // extern "C"

// Reads the first row of rid that pred selects into buf; false at end of
// data. Raises on failure, with the iterator cleaned up.
bool dbgrim_read_first(dbgc *ctx, uint32_t rid, dbgrippred *pred, void *buf);

#endif
