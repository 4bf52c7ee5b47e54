// Repository base and home resolution: the base search, the ids of a
// client process's home, home descriptors built from their parts or parsed
// from a home path, the client home and the current-home selector, and the
// switch of a context's base.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrfs.h"
#include "diag/home/dbgrint.h"
#include "diag/home/dbgr_up.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"

#pragma weak dbgripgsvs_get_schema_versum

namespace {

// The password database is read once per user id: start-up asks twice,
// and each lookup reads the whole file.
void user_name(char *buf, size_t size) {
  // The cached name is shared by all threads and guarded by mx. It is keyed by the real user id,
  // so a process that changes its id gets a new lookup.
  static std::mutex mx;
  static uid_t known_uid = uid_t(-1);
  static char known[256];
  uid_t uid = getuid();
  std::lock_guard<std::mutex> g(mx);
  if (uid != known_uid) {
    // A failed lookup is tried again by the next call.
    struct passwd pw, *res = nullptr;
    char scratch[1024];
    if (getpwuid_r(uid, &pw, scratch, sizeof scratch, &res) != 0 || !res) {
      buf[0] = '\0';
      return;
    }
    // pw_name points into scratch, which ends with this call, so the name has to be copied. The id
    // is recorded only afterwards, which leaves a failed lookup uncached.
    dbgr_copy(known, sizeof known, pw.pw_name);
    known_uid = uid;
  }
  dbgr_copy(buf, size, known);
}

void strip_slashes(char *p) {
  // The first character is always kept, so "/" stays "/" while "/a//" becomes "/a".
  size_t n = strlen(p);
  while (n > 1 && p[n - 1] == '/') p[--n] = '\0';
}

// A writable directory: read, write and search for its owner.
int writable(slerc *rec, const char *path) { return sdbgrfude_dir_exists(rec, path, DBGRF_ACC_RW); }

// A per-user base may sit in a directory others can write: when it exists
// already it must be our own real directory that nobody else can use.
bool private_base_ok(const char *base) {
  struct stat st;
  // lstat does not follow a symbolic link, so a link is refused even when it points to a directory
  // of ours. A missing name is accepted because the base may still have to be created; any other
  // error refuses it.
  if (lstat(base, &st) != 0) return errno == ENOENT;
  return dbgr_private_dir(st);
}

[[noreturn]] void home_err(dbgc *ctx, int32_t err, const char *text) {
  kgesec1(ctx->gp, dbgc_fac(ctx), err, KGE_STR(text));
}

}  // namespace

bool dbgr_private_dir(const struct stat &st) {
  // The mask 077 covers all group and other bits: mode 0700 passes, 0750 leaves 050 and fails.
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}


// Splits a home path from the right into instance id, product id, product name and "diag"; what is
// left is the base. "/b/diag/prod/p1/i1" gives base "/b", relative path "diag/prod/p1/i1" and ids
// "p1" and "i1", provided "prod" is a known product. The descriptor is zeroed first and filled in
// steps, so after a raised error its contents are incomplete. Returns the id computed from the
// parts.
uint32_t dbgr_parse_home(dbgc *ctx, hvdhome *home, const char *text, bool literal) {
  kgefa *fac = dbgc_fac(ctx);
  if (!text) kgesec0(ctx->gp, fac, DBGRF_ERR_SUBDIR);
  memset(home, 0, sizeof *home);
  char phys[DBGR_HOME_LEN + 1];
  uint32_t plen = sizeof phys;
  size_t tl = strlen(text);
  // The length passed includes the terminator and is held at UINT32_MAX, so a huge size_t cannot
  // wrap to a small count.
  sdbgrfucpp_convert_path_physical(ctx, text, tl + 1 > UINT32_MAX ? UINT32_MAX : uint32_t(tl + 1),
                                   phys, &plen, 0);
  if (plen == 0) phys[0] = '\0';
  slerc rec;
  size_t out = 0;
  if (literal) {
    // A stored home string is taken as written.
    if (!phys[0] || sdbgrf_parent_dir(phys)) {
      dbgr_rec(&rec, phys[0] ? int32_t(DBGRF_ERR_PARENT) : int32_t(SL_EBADARG), 0, 0);
      dbgr_signal_rec(ctx, &rec);
    }
    dbgr_copy(home->homedir, sizeof home->homedir, phys);
    out = strlen(home->homedir);
    if (!sdbgrfugfp_get_full_pathname(&rec, home->homedir, sizeof home->homedir, &out))
      dbgr_signal_rec(ctx, &rec);
  } else if (!sdbgrftn_translate_name(&rec, phys, strlen(phys), home->homedir,
                                      sizeof home->homedir, &out, 1)) {
    dbgr_signal_rec(ctx, &rec);
  }
  // A trailing slash would otherwise make the last component empty, and the loop below refuses
  // empty components.
  strip_slashes(home->homedir);
  char work[DBGR_HOME_LEN + 1];
  // The split writes terminators into work; homedir stays whole for the error texts and for
  // cutting out the relative path.
  memcpy(work, home->homedir, sizeof work);
  // Components from the right: instance id, product id, product name, "diag".
  const char *comp[4] = {};
  char *end = work + strlen(work);
  for (int i = 0; i < 4; ++i) {
    char *slash = nullptr;
    for (char *p = end - 1; p >= work; --p)
      if (*p == '/') {
        slash = p;
        break;
      }
    // Fails when fewer than four components are left or when one is empty, as in "/b/diag//p1/i1".
    if (!slash || slash + 1 == end) home_err(ctx, 48432, home->homedir);
    *end = '\0';
    comp[i] = slash + 1;
    end = slash;
    *end = '\0';
  }
  size_t baselen = size_t(end - work);
  // Lengths are checked before the copies below, so an overlong part is refused instead of being
  // shortened into the name of another home.
  if (strlen(comp[2]) > DBGFPS_NAME_MAX || strcmp(comp[3], "diag") != 0 ||
      strlen(comp[1]) > DBGR_PRODID_LEN || strlen(comp[0]) > DBGR_PRODID_LEN ||
      baselen > DBGR_BASE_LEN || strlen(home->homedir + baselen + 1) > DBGR_RELPATH_LEN)
    home_err(ctx, 48432, home->homedir);
  const dbgfpsProdDef *def = dbgfps_get_proddef_by_name(ctx, comp[2]);
  if (!def) home_err(ctx, 48432, home->homedir);
  home->prodtype = int32_t(def->id);
  // The name is borrowed from the product definition, not from the parsed text, so the descriptor
  // does not own it.
  home->prodname = def->name;
  dbgr_copy(home->prodid, sizeof home->prodid, comp[1]);
  dbgr_copy(home->instid, sizeof home->instid, comp[0]);
  dbgr_copy(home->relpath, sizeof home->relpath, home->homedir + baselen + 1);
  // For "/diag/prod/p1/i1" the split stops at the first character and nothing is left of the base,
  // which then is the root directory.
  if (baselen == 0) {
    dbgr_copy(home->basedir, sizeof home->basedir, "/");
  } else {
    memcpy(home->basedir, home->homedir, baselen);
    home->basedir[baselen] = '\0';
  }
  return dbgrsa_set_hvdid(ctx, home);
}

extern "C" {

// ---------------------------------------------------------------------------
// Ids.

uint32_t dbgrsa_set_hvdid(dbgc *, hvdhome *home) {
  // The id depends on product type, product id and instance id but not on the base, so the same
  // home under another base keeps its id. Type 5 with "p1" and "i1" hashes the text "5p1i1".
  // Changing this format would change the ids of existing homes.
  char text[128];
  int n = snprintf(text, sizeof text, "%d%s%s", home->prodtype, home->prodid, home->instid);
  // snprintf returns the length the full text would have had, so it is limited to the 127
  // characters really stored.
  home->hvdid = kgghash(text, uint32_t(n < int(sizeof text) ? n : int(sizeof text) - 1), 0);
  return home->hvdid;
}

uint32_t dbgrca_compute_hvdid(dbgc *, const char *text) {
  // Uses the same hash and seed as dbgrsa_set_hvdid, so the text "5p1i1" gives the id of the home
  // with those parts.
  return kgghash(text, uint32_t(strlen(text)), 0);
}

void dbgroud_tvkdiag_user_dir(char *buf, size_t size) {
  char user[256];
  user_name(user, sizeof user);
  char text[300] = "tvkdiag_";
  strncat(text, user, sizeof text - strlen(text) - 1);
  // The limit of 30 bytes holds even for a larger buffer: after the 8 characters of the prefix and
  // the terminator, 21 remain for the user name.
  dbgr_copy(buf, size < 30 ? size : 30, text);
}

// Builds the ids of a client process's home: "user_" with the user name, and "host_" with a hash
// of the host name and the schema version. Returns 0 on success, unlike the functions here that
// return 1.
int dbgrgpi_get_prodinst_id(void *, char *prodid, size_t prodsize, char *instid,
                            size_t instsize) {
  char host[65] = "", user[16] = "";
  slerc e;
  size_t hl = slghst(&e, host, sizeof host);
  if (e.slercoer) hl = 0;
  host[hl < sizeof host ? hl : sizeof host - 1] = '\0';
  user_name(user, sizeof user);
  // The 6 bytes are "user_" and the terminator, so the user "abc" needs 9. The name itself was
  // already limited to 15 characters by its buffer.
  if (prodsize < strlen(user) + 6) return DBGRF_ERR_TOOLONG;
  snprintf(prodid, prodsize, "%s_%s", "user", user);
  // Two 32-bit numbers take at most 10 digits each; with "host_", the second underscore and the
  // terminator that makes 27 bytes, so any size let through is enough.
  if (instsize <= 28) return DBGRF_ERR_TOOLONG;
  // The symbol is weak, so its address is null in a program linked without it, and the version is
  // then 0.
  uint32_t versum = dbgripgsvs_get_schema_versum ? dbgripgsvs_get_schema_versum() : 0;
  snprintf(instid, instsize, "%s_%u_%u", "host", kgghash(host, uint32_t(strlen(host)), 0), versum);
  return 0;
}

// ---------------------------------------------------------------------------
// Base search.

int dbgrcde_check_dir_env(const char *var, const char *sub, int32_t prodtype, char *path,
                          size_t size, char *msg, size_t msgsize) {
  // Returns 0 only when the variable is set and the directory, its "diag" and the product's
  // directory below that are all writable. The path may already be filled in when an error is
  // returned, so callers must go by the result.
  if (msgsize) msg[0] = '\0';
  slerc e;
  char val[DBGRF_PATH_BUF];
  int n = slzgetevar(&e, var, strlen(var), val, sizeof val, 0);
  if (n <= 0) {
    snprintf(msg, msgsize, "Unable to find environment variable: %s", var);
    return 48153;
  }
  val[n] = '\0';
  if (sub) {
    slgfn(&e, val, sub, "", nullptr, path, size);
    if (e.slercoer) return e.slercoer;
  } else {
    if (strlen(val) >= size) return DBGRF_ERR_TOOLONG;
    dbgr_copy(path, size, val);
  }
  // Holds the deepest directory tried, for the message below; it stays empty when the path itself
  // was the one that failed.
  char diag[DBGRF_PATH_BUF] = "";
  int32_t err = 0;
  if (!writable(&e, path)) {
    err = e.slercoer;
  } else {
    slgfn(&e, path, "diag", "", nullptr, diag, sizeof diag);
    if (e.slercoer) return e.slercoer;
    if (!writable(&e, diag)) {
      err = e.slercoer;
    } else {
      const dbgfpsProdDef *def = dbgfps_lookup_ctproddef_by_id(uint32_t(prodtype));
      if (!def) return 48153;
      char prod[DBGRF_PATH_BUF];
      slgfn(&e, diag, def->name, "", nullptr, prod, sizeof prod);
      if (e.slercoer) return e.slercoer;
      dbgr_copy(diag, sizeof diag, prod);
      if (!writable(&e, diag)) err = e.slercoer;
    }
  }
  if (err) {
    snprintf(msg, msgsize, "Directory does not exist for read/write [%s] [%s]", path, diag);
    return err;
  }
  return 0;
}

// Takes the first base that fits: the caller's directory, TALVEK_BASE, "log" under TALVEK_HOME,
// the home directory, then the temporary directory. The first and the last two get a subdirectory
// per user, marked DBGR_BF_PERUSER. A message from a failed variable can remain after a later
// success, so only the return value tells the outcome.
int dbgrgad_get_hvdbase_directory(int32_t prodtype, const char *dir, char *base, size_t size,
                                  uint32_t *flags, char *msg, size_t msgsize) {
  *flags = 0;
  if (msgsize) msg[0] = '\0';
  slerc e;
  char user[32];
  dbgroud_tvkdiag_user_dir(user, sizeof user);
  if (dir) {
    // A directory given by the caller is final: when it does not fit, an error is returned and the
    // other places are not tried.
    if (!writable(&e, dir)) {
      snprintf(msg, msgsize, "User inputted base directory is invalid [%d] [%s]\n", e.slercoer,
               dir);
      return 48165;
    }
    slgfn(&e, dir, user, "", nullptr, base, size);
    if (e.slercoer) return e.slercoer;
    if (!private_base_ok(base)) return 48172;
    *flags = DBGR_BF_PERUSER;
    return 0;
  }
  if (dbgrcde_check_dir_env("TALVEK_BASE", nullptr, prodtype, base, size, msg, msgsize) == 0) {
    *flags = DBGR_BF_ENV;
    return 0;
  }
  if (dbgrcde_check_dir_env("TALVEK_HOME", "log", prodtype, base, size, msg, msgsize) == 0) {
    *flags = DBGR_BF_ENV;
    return 0;
  }
  char d[DBGRF_PATH_BUF];
  slos os;
  slosClear(&os);
  if (sdbgrfuhome_get_home_dir(&os, d, DBGRF_PATH_LEN + 1) == 0 && writable(&e, d)) {
    slgfn(&e, d, user, "", nullptr, base, size);
    if (e.slercoer) return e.slercoer;
    // An unusable home directory lets the search go on, but an existing per-user directory in it
    // that is not private ends the search.
    if (!private_base_ok(base)) return 48172;
    *flags = DBGR_BF_PERUSER;
    return 0;
  }
  slosClear(&os);
  if (sdbgrfutmp_get_tmp_dir(&os, d, sizeof d) == 0 && writable(&e, d)) {
    // The candidate is built aside, so base receives the temporary location only after it has been
    // accepted.
    char cand[DBGRF_PATH_BUF];
    slgfn(&e, d, user, "", nullptr, cand, sizeof cand);
    if (e.slercoer) return e.slercoer;
    // Anybody may create names in the shared directory: a base there that
    // is not our own real directory is not taken.
    if (private_base_ok(cand)) {
      if (strlen(cand) >= size) return SL_EJOIN;
      dbgr_copy(base, size, cand);
      *flags = DBGR_BF_PERUSER;
      return 0;
    }
  }
  return 48172;
}

// Looks only at the two variables and, unlike dbgrcde_check_dir_env, does not ask for "diag" or a
// product directory below. A value too long for the buffer ends the search; a directory that is
// not writable lets it go on.
int dbgrgbd_get_basedir_default(char *buf, size_t size) {
  slerc e;
  char val[DBGRF_PATH_BUF];
  int n = slzgetevar(&e, "TALVEK_BASE", 11, val, sizeof val, 0);
  if (n > 0) {
    val[n] = '\0';
    if (size_t(n) >= size) return DBGRF_ERR_TOOLONG;
    if (writable(&e, val)) {
      dbgr_copy(buf, size, val);
      return 0;
    }
  }
  n = slzgetevar(&e, "TALVEK_HOME", 11, val, DBGRF_PATH_LEN + 1, 0);
  if (n > 0) {
    val[n] = '\0';
    // The 5 bytes are "/log" and the terminator.
    if (size < size_t(n) + 5) return DBGRF_ERR_TOOLONG;
    slgfn(&e, val, "log", "", nullptr, buf, size);
    if (e.slercoer) return e.slercoer;
    if (writable(&e, buf)) return 0;
  }
  return 48153;
}

// ---------------------------------------------------------------------------
// Homes.

void dbgrei_expand_input(dbgc *ctx, const char *in, char *out, size_t maxlen, int path) {
  // With path set, the input is translated and turned into a physical path; otherwise it is an id,
  // which is copied as it stands unless it is exactly "@". maxlen leaves out the terminator, so
  // out needs maxlen + 1 bytes. Empty input and results that do not fit are raised.
  kgefa *fac = dbgc_fac(ctx);
  if (!in || !*in) kgesec0(ctx->gp, fac, 48157);
  size_t len = strlen(in);
  if (len > maxlen) kgesec0(ctx->gp, fac, 48139);
  if (!path) {
    if (strcmp(in, "@") != 0) {
      memcpy(out, in, len + 1);
      return;
    }
    char *scratch = static_cast<char *>(dbgc_stack_alloc(ctx, maxlen + 1, "dbgrei scratch"));
    slerc e;
    size_t n = 0;
    sltln(&e, in, len, scratch, maxlen, &n);
    bool bad = e.slercoer != 0 || n > maxlen || n == 0;
    if (!bad) memcpy(out, scratch, n), out[n] = '\0';
    // Freed before the raise below, because kgesec0 does not return and the scratch memory would
    // stay allocated.
    dbgc_stack_free(ctx, scratch);
    if (bad) kgesec0(ctx->gp, fac, 48139);
    return;
  }
  char *scratch = static_cast<char *>(dbgc_stack_alloc(ctx, DBGRF_PATH_BUF, "dbgrei scratch"));
  slerc e;
  size_t n = 0;
  int ok = sdbgrftn_translate_name(&e, in, len, scratch, DBGRF_PATH_BUF, &n, 1);
  uint32_t olen = uint32_t(maxlen + 1);
  if (ok) {
    sdbgrfucpp_convert_path_physical(ctx, scratch, uint32_t(n + 1), out, &olen, 0);
    if (olen == 0 || olen > maxlen) ok = 0;
  }
  dbgc_stack_free(ctx, scratch);
  if (!ok) kgesec0(ctx->gp, fac, 48139);
}

void sdbgrfsrp_set_relative_path(dbgc *ctx, hvdhome *home) {
  char a[DBGR_RELPATH_LEN + 1], b[DBGR_RELPATH_LEN + 1];
  slerc e;
  kgefa *fac = dbgc_fac(ctx);
  // The path grows one part at a time, with a and b taking turns so that no join writes into the
  // buffer it reads. The result has the form "diag/prod/p1/i1/".
  slgfn(&e, "diag", home->prodname, "", nullptr, a, sizeof a);
  if (e.slercoer)
    kgesec3(ctx->gp, fac, DBGRF_ERR_PATHJOIN, KGE_STR("sdbgrfsrp_2"), KGE_STR("diag"),
            KGE_STR(home->prodname));
  slgfn(&e, a, home->prodid, "", nullptr, b, sizeof b);
  if (e.slercoer)
    kgesec3(ctx->gp, fac, DBGRF_ERR_PATHJOIN, KGE_STR("sdbgrfsrp_3"), KGE_STR(a),
            KGE_STR(home->prodid));
  // The size is one less than the array, which leaves room for the slash added below.
  slgfn(&e, b, home->instid, "", nullptr, a, DBGR_RELPATH_LEN);
  if (e.slercoer)
    kgesec3(ctx->gp, fac, DBGRF_ERR_PATHJOIN, KGE_STR("sdbgrfsrp_4"), KGE_STR(b),
            KGE_STR(home->instid));
  size_t n = strlen(a);
  memcpy(home->relpath, a, n);
  home->relpath[n] = '/';
  home->relpath[n + 1] = '\0';
}

void sdbgrfsad_setup_hvdhome_dirs(dbgc *ctx, hvdhome *home) {
  size_t sum = strlen(home->basedir) + strlen(home->prodname ? home->prodname : "") +
               strlen(home->prodid) + strlen(home->instid) + 1;
  if (sum > DBGR_HOME_LEN)
    kgesec2(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_TOOLONG, KGE_NUM(sum), KGE_NUM(DBGR_HOME_LEN));
  strip_slashes(home->basedir);
  sdbgrfsrp_set_relative_path(ctx, home);
  slerc e;
  slgfn(&e, home->basedir, home->relpath, "", nullptr, home->homedir, sizeof home->homedir);
  if (e.slercoer) {
    kgersc(ctx->gp, &e);
    kgesec3(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_PATHJOIN, KGE_STR("sdbgrfsad_setup_hvdhome_dirs_1"),
            KGE_STR(home->basedir), KGE_STR(home->relpath));
  }
  // The relative path ends in a slash; removing it from the joined result gives homedir the form
  // that dbgr_parse_home also stores.
  strip_slashes(home->homedir);
}

// Fills the descriptor under dbgc_protect, so a raised error comes back as a code instead of
// leaving the function. The order matters: the ids must be expanded before they are hashed, and
// the product name and ids must be set before the paths are joined.
int dbgrbahi_build_hvd_home_i(dbgc *ctx, const char *base, int32_t prodtype, const char *prodid,
                              const char *instid, uint32_t baseflag, hvdhome *home, int create) {
  int err = dbgc_protect(ctx, [&] {
    memset(home, 0, sizeof *home);
    home->baseflag = baseflag;
    home->prodtype = prodtype;
    home->prodname = dbgfps_get_proddef_by_id(ctx, uint32_t(prodtype))->name;
    dbgrei_expand_input(ctx, base, home->basedir, DBGR_BASE_LEN, 1);
    dbgrei_expand_input(ctx, prodid, home->prodid, DBGR_PRODID_LEN, 0);
    dbgrei_expand_input(ctx, instid, home->instid, DBGR_PRODID_LEN, 0);
    // A per-user base may not exist yet, since the base search accepts a missing one, so it is not
    // tested here.
    if (!(baseflag & DBGR_BF_PERUSER)) {
      slerc e;
      if (!writable(&e, home->basedir)) {
        kgersc(ctx->gp, &e);
        home_err(ctx, e.slercoer == DBGRF_ERR_ACCESS ? 48165 : 48140, home->basedir);
      }
    }
    dbgrsa_set_hvdid(ctx, home);
    sdbgrfsad_setup_hvdhome_dirs(ctx, home);
    if (create) {
      slerc e;
      sdbgrfcad_create_hvdhome_dirs(ctx, &e, home, 1);
      dbgrcas_create_hvd_schema(ctx, home);
    }
  });
  if (!err) return 1;
  // With DBGR_OPT_TOLERATE a failed build still returns 1. The home is then marked by
  // DBGR_F_UNUSABLE, so a result of 1 alone does not prove that it was built.
  if (ctx->iparams && (ctx->iparams->options & DBGR_OPT_TOLERATE)) {
    if (dbgrhvdctx *hvd = dbgr_hvd(ctx)) hvd->flags |= DBGR_F_UNUSABLE;
    kgeres_where(ctx->gp, "dbgrbahi_build_hvd_home_i");
    return 1;
  }
  return 0;
}

int dbgrbah_build_hvd_home(dbgc *ctx, const char *base, int32_t prodtype, const char *prodid,
                           const char *instid, uint32_t baseflag, hvdhome *home, int create) {
  // The error is only recorded here, not raised, so the caller has to check for 0.
  if (!(ctx->hvd_flags & DBGC_HVD_BUILT)) {
    kgerec0(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_NOHOME);
    return 0;
  }
  return dbgrbahi_build_hvd_home_i(ctx, base, prodtype, prodid, instid, baseflag, home, create);
}

uint32_t sdbgrfphs_parse_homestr(dbgc *ctx, hvdhome *home, const char *text) {
  return dbgr_parse_home(ctx, home, text, false);
}

int dbgrsca_set_client_hvdhome(dbgc *ctx, const char *path) {
  dbgrhvdctx *hvd = dbgr_hvd(ctx);
  return dbgr_framed(ctx, [&] {
    if (!hvd) kgesec0(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_NOHOME);
    if (!hvd->clienthome)
      hvd->clienthome = static_cast<hvdhome *>(
          kghalf(ctx->gp, ctx->heap, sizeof(hvdhome), 1, 0, "hvd client home"));
    // The path is parsed into a scratch descriptor, so a failure leaves the previous client home's
    // contents as they were. The protection is needed to clear DBGR_F_CLIENT before the error is
    // raised again.
    int err = dbgc_protect(ctx, [&] {
      hvdhome scratch;
      sdbgrfphs_parse_homestr(ctx, &scratch, path);
      *hvd->clienthome = scratch;
    });
    if (err) {
      hvd->flags &= ~uint32_t(DBGR_F_CLIENT);
      kgerse(ctx->gp);
    }
    hvd->flags |= DBGR_F_CLIENT;
    return 1;
  });
}

int dbgruca_unset_client_hvdhome(dbgc *ctx) {
  dbgrhvdctx *hvd = dbgr_hvd(ctx);
  if (!hvd) return 1;
  // The selection goes back to the default home before the client home is freed, so cursel does
  // not name a home that is gone.
  hvd->cursel = 0;
  if (hvd->clienthome) kghfrf(ctx->gp, ctx->heap, hvd->clienthome, "hvd client home");
  hvd->clienthome = nullptr;
  hvd->flags &= ~uint32_t(DBGR_F_CLIENT);
  return 1;
}

namespace {
// Reading and writing share the single field cursel, so selecting a home for one selects it for
// the other as well; word only serves the error text. Selecting 1 requires a client home set
// beforehand.
int select_home(dbgc *ctx, int32_t sel, const char *word) {
  return dbgr_framed(ctx, [&] {
    dbgrhvdctx *hvd = dbgr_hvd(ctx);
    if (!hvd) kgesec0(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_NOHOME);
    if (sel == 1 && !(hvd->flags & DBGR_F_CLIENT))
      kgesec3(ctx->gp, dbgc_fac(ctx), 48147, KGE_STR(word), KGE_NUM(sel), KGE_NUM(hvd->flags));
    hvd->cursel = sel;
    return 1;
  });
}
}  // namespace

int dbgrsarh_set_hvdread_homeloc(dbgc *ctx, int32_t sel) { return select_home(ctx, sel, "read"); }
int dbgrsawh_set_hvdwrite_homeloc(dbgc *ctx, int32_t sel) { return select_home(ctx, sel, "write"); }

// Selects the default home for a while and notes the earlier choice in save for
// dbgrstd_switch_from_default. A result of 1 can also mean that there was nothing to switch;
// save->switched tells the two apart.
int dbgrstd_switch_to_default(dbgc *ctx, dbgr_switch_save *save) {
  if (!ctx || !save) return 0;
  dbgrhvdctx *hvd = dbgr_hvd(ctx);
  if (hvd && !(hvd->flags & DBGR_F_TOOLCMD) && (hvd->flags & DBGR_F_CLIENT) &&
      !(hvd->flags & DBGR_F_UNUSABLE)) {
    *save = {0, hvd->cursel, hvd->cursel};
    kgebar bar;
    kge_push_barrier(ctx->gp, &bar);
    int ok = dbgrsarh_set_hvdread_homeloc(ctx, 0) && dbgrsawh_set_hvdwrite_homeloc(ctx, 0);
    if (!ok) kgeres_where(ctx->gp, "dbgrstd_switch_to_default");
    // The barrier is a local object, so it has to be popped on success and failure alike before
    // the function returns.
    kge_pop_barrier(ctx->gp, &bar);
    if (!ok) return 0;
    // Set only after both selections have worked, so a failed switch is not undone later.
    save->switched = 1;
    return 1;
  }
  save->switched = 0;
  return 1;
}

// Returns 0 also when no switch had been made, so 0 is not proof of an error.
int dbgrstd_switch_from_default(dbgc *ctx, dbgr_switch_save *save) {
  if (!ctx || !save) return 0;
  dbgrhvdctx *hvd = dbgr_hvd(ctx);
  if (!hvd || (hvd->flags & DBGR_F_TOOLCMD) || save->switched != 1) return 0;
  kgebar bar;
  kge_push_barrier(ctx->gp, &bar);
  int ok = dbgrsawh_set_hvdwrite_homeloc(ctx, save->wsel) &&
           dbgrsarh_set_hvdread_homeloc(ctx, save->rsel);
  if (!ok) kgeres_where(ctx->gp, "dbgrstd_switch_from_default");
  kge_pop_barrier(ctx->gp, &bar);
  return ok;
}

int dbgrise_is_svc_enabled(dbgc *ctx, uint32_t svc) {
  hvdhome *h = dbgr_cur_home(ctx);
  // Without a current home, every service counts as disabled.
  if (!h) return 0;
  return dbgfps_is_svc_enabled_for_prod(ctx, uint32_t(h->prodtype), svc, 0);
}

// ---------------------------------------------------------------------------
// Base switching.

int dbgrhac_has_hvdbase_changed(dbgc *ctx, const char *base, uint32_t createid) {
  dbgrhvdctx *hvd = dbgr_hvd(ctx);
  if (!hvd) return 1;
  // The base is compared as text, so "/b" and "/b/" count as different. A new creation id is a
  // change even under the same base.
  return strcmp(base, hvd->defhome.basedir) != 0 || createid != hvd->defhome.createid ? 1 : 0;
}

int dbgrssab_is_safe_to_switch_hvdbase(dbgc *ctx, uint32_t lib, int report) {
  int owner = 0;
  if (int err = dbgc_owner(lib, ctx, &owner))
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrssab_1", 1, KGE_NUM(err));
  dbgrhvdctx *hvd = dbgr_hvd(ctx);
  uint32_t fl = hvd ? hvd->flags : 0;
  uint32_t nopen = dbgrfnof_num_open_files(ctx, 0);
  // The caller must own the context, no file may be open, and none of the three activity flags may
  // be set, because the switch deletes the state they belong to.
  bool safe = owner && !(fl & (DBGR_F_INCIDENT | DBGR_F_SWEEPRANGE | DBGR_F_RECREATE)) && nopen == 0;
  if (safe) return 1;
  if (report) {
    kgesoftnmierr(ctx->gp, dbgc_fac(ctx), "dbgrfsab_2", 5, KGE_NUM(owner),
                  KGE_NUM((fl & DBGR_F_INCIDENT) != 0), KGE_NUM((fl & DBGR_F_SWEEPRANGE) != 0),
                  KGE_NUM((fl & DBGR_F_RECREATE) != 0), KGE_NUM(nopen));
  }
  // An unsafe switch is refused whether or not it was reported.
  return 0;
}

// Moves the context to another base: delete the old state, set the new parameters, initialise
// again. Each step can be replaced by a callback, which must return 0 on success. The result is 1
// only after a complete switch; 0 means that the base is unchanged or the switch was refused.
// createid serves only the comparison and is not passed on.
int dbgrcca_check_change_hvdbase(dbgc *ctx, uint32_t lib, const char *base, int32_t prodtype,
                                 uint32_t createid, uint32_t baseflag,
                                 dbgr_after_create_cb after, dbgr_delete_cb del,
                                 dbgr_setpar_cb setpar, int report) {
  if (!dbgrhac_has_hvdbase_changed(ctx, base, createid) ||
      !dbgrssab_is_safe_to_switch_hvdbase(ctx, lib, report))
    return 0;
  kgefa *fac = dbgc_fac(ctx);
  int rc = del ? del(ctx) : dbgrdap_del_hvd_pga(ctx);
  // From here on the old state is gone, so failures are raised and not returned as 0, which would
  // tell the caller that nothing had happened.
  if (rc) kgesec0(ctx->gp, fac, rc);
  if (setpar) {
    rc = setpar(ctx, lib, base, prodtype, baseflag);
  } else {
    dbgc_iparams *ip = ctx->iparams;
    // Local copies keep the ids intact whatever the call below does to ctx->iparams; without
    // parameters both ids are empty.
    char prodid[DBGR_PRODID_LEN + 1], instid[DBGR_PRODID_LEN + 1];
    dbgr_copy(prodid, sizeof prodid, ip ? ip->prod_id : "");
    dbgr_copy(instid, sizeof instid, ip ? ip->inst_id : "");
    rc = dbgc_iset_hvd_par1(lib, ctx, base, uint32_t(prodtype), prodid, instid, baseflag);
  }
  if (rc) kgesin(ctx->gp, fac, "dbgrcca_1", 1, KGE_NUM(rc));
  rc = after ? after(ctx) : dbgriap_init_hvd_pga(ctx, 3);
  if (rc) kgesec0(ctx->gp, fac, rc);
  dbgrmra_misc_reinit_actions(ctx);
  return 1;
}

}  // extern "C"
