// Stand-in for the cluster diagnostics library: set-up, component
// registration and alert output. Alerts are appended, one line each, to the
// file named by QUILL_CLSD_ALERT_LOG, or written to standard error when that
// variable is unset.
#ifndef QUILL_PLATFORM_CLSD_CLSD_H
#define QUILL_PLATFORM_CLSD_CLSD_H

#include <cstdint>

extern "C" {

// The configuration record handed to clsdinitx (natural widths on this host).
struct krxwctx {
  const char *logpath_krxwctx;
  const char *logname_krxwctx;
  const char *trcpath_krxwctx;
  const char *trcname_krxwctx;
  const char *alertpath_krxwctx;
  const char *alertname_krxwctx;
  const char *procname_krxwctx;
  const char *initfile_krxwctx;
  uint32_t logfilesz_krxwctx;
  uint32_t trcfilesz_krxwctx;
  uint32_t logrollover_krxwctx;
  uint32_t trcrollover_krxwctx;
  uint32_t flags_krxwctx_krxwctx;
  void *sltscx_krxwctx;
  void *thid_krxwctx;
  void *thhnd_krxwctx;
};

typedef struct clsdcomp clsdcomp;   // a registered component, owned by the library
typedef int32_t (*krxwconfig_f)(krxwctx *cfg);

// The library's own configuration function, passed back to clsdinitx.
int32_t krxwconfig(krxwctx *cfg);

// Sets the library up. 0 or 1: set up; anything else fails with *ecode set.
int32_t clsdinitx(krxwconfig_f cfgfn, krxwctx *cfg, int32_t a, int32_t b, int32_t c, int32_t *ecode,
                  const char *procname);
// Registers a component; null on failure.
clsdcomp *clsdcompreg(const char *desc, const char *name, uint32_t compid, int32_t a, int32_t b,
                      int32_t c, int32_t d);
// Raises alert message msgid; its arguments are those its catalogue entry
// names (215: one text, the resource's name).
int32_t clsd_alertprintft(int32_t msgid, ...);

// The selector of every registered component.
uint32_t clsdallcomp(void);
// Turns the logging of the selected components off (0) or on (1).
void clsdset_log(uint32_t selector, int32_t on);
// 1 while the logging of component id is on (every component starts on).
int32_t clsdlog_on(uint32_t compid);

}  // extern "C"

#endif
