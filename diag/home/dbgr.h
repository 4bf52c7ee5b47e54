// Repository context of a diagnostic context: the default and client homes,
// the current-home selector, the state of the on-disk set-up, the
// test-action flags and the pinned metadata cache; base and home
// resolution; the on-disk set-up of a home.
#ifndef QUILL_DIAG_HOME_DBGR_H
#define QUILL_DIAG_HOME_DBGR_H

#include <cstddef>
#include <cstdint>

#include "diag/home/dbgrf.h"

extern "C" {

struct dbgc;
struct sdbgrfb_ioctx;

enum {
  DBGR_PRODID_LEN = 30,
  DBGR_BASE_LEN = 365,
  DBGR_HOME_LEN = 443,
  DBGR_RELPATH_LEN = 77,
  DBGR_OPEN_MAX = 60,
  DBGR_FRAG_LEN = 30,
  DBGR_FRAG_EMBED = 5,
  DBGR_STACK_LEN = 128,
  DBGR_RECREATE_MAX = 4,
  DBGR_SETUP_TRIES = 3,
};

// Base flags of a home.
enum {
  DBGR_BF_PERUSER = 0x1,
  DBGR_BF_ENV = 0x2,
  DBGR_BF_SCHEMACHK = 0x4,
  DBGR_BF_SCHEMAERR = 0x8,
};

struct hvdhome {
  uint32_t hvdid;
  uint32_t createid;
  uint32_t baseflag;
  int32_t prodtype;
  const char *prodname;
  char prodid[DBGR_PRODID_LEN + 1];
  char instid[DBGR_PRODID_LEN + 1];
  char basedir[DBGR_BASE_LEN + 1];
  char homedir[DBGR_HOME_LEN + 1];
  char relpath[DBGR_RELPATH_LEN + 1];
};

// Flags of the repository context.
enum {
  DBGR_F_READY = 0x1,
  DBGR_F_DELETING = 0x2,
  DBGR_F_CLIENT = 0x4,
  DBGR_F_VIEWER = 0x8,    // the viewer's blank times: merge and alert times left blank
  DBGR_F_TOOLCMD = 0x10,  // check (test) mode: set by the interpreter's checks and debug commands
  DBGR_F_UNUSABLE = 0x20,
  DBGR_F_SWEEP = 0x40,
  DBGR_F_SETUP = 0x80,
  DBGR_F_NOREG = 0x100,
  DBGR_F_PHASE1 = 0x200,
  DBGR_F_PHASE2 = 0x400,
  DBGR_F_DEFERRED = 0x800,
  DBGR_F_INCIDENT = 0x1000,
  DBGR_F_SWEEPRANGE = 0x2000,
  DBGR_F_RECREATE = 0x4000,
  DBGR_F_RELCREATE = 0x8000,
  DBGR_F_EXTOPEN = 0x10000,
  DBGR_F_NOLEAKCHK = 0x20000,
};

// Test-action flags.
enum {
  DBGR_TA_RELLOCK = 0x1, DBGR_TA_INTR = 0x2, DBGR_TA_JOIN = 0x4, DBGR_TA_STAGE = 0x10,
  DBGR_TA_OPEN = 0x20, DBGR_TA_WRITE = 0x40, DBGR_TA_BLKINIT = 0x80, DBGR_TA_RELCREATE = 0x200,
  DBGR_TA_INCCREATE = 0x400, DBGR_TA_AUTOCREATE = 0x800, DBGR_TA_INITACT = 0x1000,
};

// Options of the client's initialisation parameters that the repository reads.
enum {
  DBGR_OPT_TOLERATE = 0x40,
  DBGR_OPT_DEFER = 0x80,
  DBGR_OPT_EXTOPEN = 0x1000,
};

struct dbgr_openent {
  uint32_t flags;
  void *obj;
};

// The repository context ("hvd context").
struct dbgrhvdctx {
  uint32_t flags;
  uint32_t setup_tries;
  uint32_t recreates;
  hvdhome defhome;
  hvdhome *clienthome;
  int32_t cursel;                        // 0 default home, 1 client home
  sdbgrfb_ioctx *bfio;                   // block-file I/O context
  uint32_t nopen;
  dbgr_openent open[DBGR_OPEN_MAX];
  char (*frag)[DBGR_FRAG_LEN + 1];
  char fragembed[DBGR_FRAG_EMBED][DBGR_FRAG_LEN + 1];
  char (*stack)[DBGR_STACK_LEN + 1];
  uint16_t testflags;
  uint16_t testcount;
  uint32_t initdepth;
  struct dbgrfk_table *kept;             // block files kept open between uses
  struct dbgrf_confcache *confined;      // directories of stored references found confined
};

// The home of a selector: 0 the default, 1 the client home (null when none).
hvdhome *DBGR_GET_HVDHOME(dbgc *ctx, int32_t sel);
// The current home of a ready repository context, else null.
hvdhome *dbgr_cur_home(dbgc *ctx);
int dbgr_clr_test_flag(dbgc *ctx, uint16_t bits);
// A bit of the repository context's flags (DBGR_F_VIEWER, DBGR_F_TOOLCMD):
// 1 when set; 0 too without a repository context, where setting does nothing.
int dbgr_flag(dbgc *ctx, uint32_t bit);
void dbgr_set_flag(dbgc *ctx, uint32_t bit, int on);
// A counted or uncounted test-action check: 1 when the injected failure fires.
int dbgr_test_action(dbgc *ctx, uint16_t bit);
int dbgrmra_misc_reinit_actions(dbgc *ctx);

// Forgets the directories that stored references were found confined to:
// a query checks each directory once (a caller ends its query with this).
void dbgrf_confined_forget(dbgc *ctx);
// With hold, also the last directory below a home found free of links is
// kept until the hold ends (one import's rows); without, it is dropped.
void dbgrf_confined_hold_dirs(dbgc *ctx, int hold);

// Lifecycle.
int dbgriap_init_hvd_pga(dbgc *ctx, int mode);
int dbgrdap_del_hvd_pga(dbgc *ctx);
int dbgrdr_delete_resources(dbgc *ctx, int forced);
int dbgrad_hvd_delete(dbgc *ctx);
int dbgraim_hvd_init_memory(dbgc *ctx, const char *base, int32_t prodtype, const char *prodid,
                            const char *instid, uint32_t baseflag, int mode);

// Metadata cache.
enum { DBGR_CACHE_KINDS = 5, DBGR_CACHE_MAGIC = 0x4e240a35 };
enum { DBGR_REL_REF = 0x1, DBGR_REL_LOCK = 0x2 };
struct dbgrmdce {
  uint8_t *key;
  int16_t keylen;
  uintptr_t value;
  uint32_t hvdid;
  uint16_t refcnt;
  uint16_t lckcnt;
};
struct dbgrmdc {
  uint32_t magic;
  uint16_t cap[DBGR_CACHE_KINDS];
  dbgrmdce **ent[DBGR_CACHE_KINDS];
  uint32_t *lru[DBGR_CACHE_KINDS];
  uint32_t relctr[DBGR_CACHE_KINDS];
};
int dbgric_init_cache(dbgc *ctx, const uint16_t cap[DBGR_CACHE_KINDS]);
int dbgrce_create_entry1(dbgc *ctx, uint32_t kind, const void *key, int16_t keylen,
                         uintptr_t value, uintptr_t *oldvalue, int ext, const char *home);
int dbgrfe_find_entry1(dbgc *ctx, uint32_t kind, const void *key, int16_t keylen,
                       uintptr_t *value, int ext, const char *home, int *found);
int dbgrfr_find_release(dbgc *ctx, uint32_t kind, const void *key, int16_t keylen, int ext,
                        const char *home, uint32_t bits);
int dbgrde_destroy_entry(dbgc *ctx, uint32_t kind, const void *key, int16_t keylen, int ext);
// Removes the entry of a home (null: the current one), answering its value
// (the caller's to free) and its reference count (lckcnt, the references
// handles hold); no entry is no error.
int dbgrde_take_entry(dbgc *ctx, uint32_t kind, const void *key, int16_t keylen, int ext, const char *home,
                      uintptr_t *value, uint16_t *refs);
int dbgrdc_destroy_cache(dbgc *ctx);
void dbgrdc_dump_cache(dbgc *ctx, uint32_t kind, const void *key, int16_t keylen, int ext,
                       uint32_t hvdid);

// Call stacks and dumps.
void dbgrgcs_get_callstack(dbgc *ctx, char *buf, size_t size, int skip, int count);
void dbgrnf_noop_flush(void *arg);
int dbgrnw_noop_wrf(void *arg, const char *fmt, ...);
void dbgrDmpHVDDiagInfo(dbgc *ctx);
void dbgrda_dump_hvdhome(dbgc *ctx, int num, const hvdhome *home);

// Ids, base search and homes.
uint32_t dbgrsa_set_hvdid(dbgc *ctx, hvdhome *home);
uint32_t dbgrca_compute_hvdid(dbgc *ctx, const char *text);
void dbgroud_tvkdiag_user_dir(char *buf, size_t size);
int dbgrgpi_get_prodinst_id(void *unused, char *prodid, size_t prodsize, char *instid,
                            size_t instsize);
int dbgrgbd_get_basedir_default(char *buf, size_t size);
int dbgrgad_get_hvdbase_directory(int32_t prodtype, const char *dir, char *base, size_t size,
                                  uint32_t *flags, char *msg, size_t msgsize);
int dbgrcde_check_dir_env(const char *var, const char *sub, int32_t prodtype, char *path,
                          size_t size, char *msg, size_t msgsize);
void dbgrei_expand_input(dbgc *ctx, const char *in, char *out, size_t maxlen, int path);
int dbgrbah_build_hvd_home(dbgc *ctx, const char *base, int32_t prodtype, const char *prodid,
                           const char *instid, uint32_t baseflag, hvdhome *home, int create);
int dbgrbahi_build_hvd_home_i(dbgc *ctx, const char *base, int32_t prodtype, const char *prodid,
                              const char *instid, uint32_t baseflag, hvdhome *home, int create);
void sdbgrfsad_setup_hvdhome_dirs(dbgc *ctx, hvdhome *home);
void sdbgrfsrp_set_relative_path(dbgc *ctx, hvdhome *home);
uint32_t sdbgrfphs_parse_homestr(dbgc *ctx, hvdhome *home, const char *text);
int dbgrsca_set_client_hvdhome(dbgc *ctx, const char *path);
int dbgruca_unset_client_hvdhome(dbgc *ctx);
int dbgrsarh_set_hvdread_homeloc(dbgc *ctx, int32_t sel);
int dbgrsawh_set_hvdwrite_homeloc(dbgc *ctx, int32_t sel);
struct dbgr_switch_save {
  int32_t switched;
  int32_t wsel;
  int32_t rsel;
};
int dbgrstd_switch_to_default(dbgc *ctx, dbgr_switch_save *save);
int dbgrstd_switch_from_default(dbgc *ctx, dbgr_switch_save *save);
int dbgrise_is_svc_enabled(dbgc *ctx, uint32_t svc);
int dbgrhac_has_hvdbase_changed(dbgc *ctx, const char *base, uint32_t createid);
int dbgrssab_is_safe_to_switch_hvdbase(dbgc *ctx, uint32_t lib, int report);
typedef int (*dbgr_after_create_cb)(dbgc *ctx);
typedef int (*dbgr_delete_cb)(dbgc *ctx);
typedef int (*dbgr_setpar_cb)(dbgc *ctx, uint32_t lib, const char *base, int32_t prodtype,
                              uint32_t baseflag);
int dbgrcca_check_change_hvdbase(dbgc *ctx, uint32_t lib, const char *base, int32_t prodtype,
                                 uint32_t createid, uint32_t baseflag,
                                 dbgr_after_create_cb after, dbgr_delete_cb del,
                                 dbgr_setpar_cb setpar, int report);

// On-disk set-up.
int dbgraid_hvd_init_disk(dbgc *ctx, int mode);
int dbgrcaod_check_hvd_ondisk(dbgc *ctx);
int sdbgrfcad_create_hvdhome_dirs(dbgc *ctx, slerc *rec, const hvdhome *home, int raise);
int sdbgrface_hvdhome_check_err(dbgc *ctx, slerc *rec, int32_t err, const char *path, int raise);
void dbgrcas_create_hvd_schema(dbgc *ctx, hvdhome *home);
int dbgrcsd_check_schema_dir(dbgc *ctx, hvdhome *home);
void dbgrsc_set_createid(dbgc *ctx, hvdhome *home);
int dbgrpar_perform_hvdhome_retry(dbgc *ctx);

}  // extern "C"

#endif
