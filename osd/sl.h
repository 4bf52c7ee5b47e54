// System library: clocks, calendar records, the host description, CPU time,
// the epoch time stamp, logical names, path normalisation and file names.
// Errors go to the caller's slerc (slsfopen: slos); nothing is raised.
#ifndef QUILL_OSD_SL_H
#define QUILL_OSD_SL_H

#include <sys/utsname.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/runtime/slrt.h"

extern "C" {

// Error codes of the system library.
enum {
  SL_EBADARG = 7202,     // bad argument
  SL_EFULL = 7204,       // output area full; also an unreadable current directory
  SL_ELOCALTIME = 7205,  // local-time conversion failed
  SL_ECLOCK = 7206,      // reading the clock failed
  SL_ERUSAGE = 7210,     // reading the resource usage failed
  SL_EUNAME = 7214,      // reading the system identification failed
  SL_EHOST = 7216,       // reading the host name failed
  SL_EENV = 7217,        // an environment variable cannot be read
  SL_EPARENT = 7345,     // parent-directory reference
  SL_ENRMLONG = 7346,    // normalised name too long
  SL_EJOIN = 7411,       // joined name does not fit
  SL_ENOMEM = 7415,      // no memory for the search-path copy
  SL_EPATHLONG = 7416,   // search-path element or result too long
};

// The calendar record, 8 bytes.
struct sldate {
  uint16_t year;    // the full year
  int8_t month;     // 1..12
  int8_t day;       // 1..31
  int8_t hour;      // 0..23
  int8_t minute;
  int8_t second;
  int8_t spare;
};
static_assert(sizeof(sldate) == 8, "sldate is 8 bytes");

// The calendar time-stamp record: eight 16-bit fields.
struct sldatems {
  uint16_t year, month, day, hour, minute, second, millisecond, zero;
};
static_assert(sizeof(sldatems) == 16, "sldatems is eight 16-bit fields");

// The system identification cache, filled once per process.
extern struct utsname slgsinfo;
extern int32_t slgsst;

// The search-path cache: the process's copy of TALVEK_PATH (empty when
// unset), taken on the first translation.
extern char *slorpath;
extern uint8_t slphinit;

// Calendar conversions. Times are seconds since 1970-01-01 00:00:00 UTC
// (held in 64 bits, so they go past 2038).
void slctod(int64_t t, sldate *out);
int32_t slctgd(int64_t t, sldate *out, int8_t *weekday);
int64_t slclts(const sldate *d);
int64_t slctgt(const sldate *d);
int32_t slcltg(const sldate *in, sldate *out);
char *slcts(int64_t t, char *buf, int32_t two_digit_year);  // buf holds 20 bytes

// Clocks.
uint32_t slgts(slerc *e, uint16_t *ms);
uint32_t slgtds(slerc *e, sldatems *out);
sldatems *slgtd(slerc *e, sldatems *out);
uint64_t slgcs(slerc *e);
uint64_t slgcsms(slerc *e);
// Microseconds since 2000-01-01 00:00:00 UTC; 0 for a clock at or before
// that instant and for a failed read.
uint64_t skgstmGetEpochTs(void);

// CPU time and processors.
uint32_t slcpu(slerc *e);
uint64_t slcpums(slerc *e);
uint32_t slcpuc(slerc *e);

// Host description and error-record operations.
int32_t slgunm(slerc *e);
size_t slghst(slerc *e, char *buf, size_t size);
size_t slgsds(int32_t selector, char *buf, size_t size);
typedef int32_t (*slgei_fn)(void *state, int32_t code, int32_t count, ...);
int32_t slgei(slerc *e, slgei_fn fn, void *arg);
void slseti(slerc *e);

// Logical names. The output area holds room + 1 bytes.
void sltln(slerc *e, const char *in, size_t inlen, char *out, size_t room, size_t *outlen);
void slnrm(slerc *e, const char *in, size_t inlen, char *out, size_t room, size_t *outlen);
void slnrmc(slerc *e, const char *in, size_t inlen, char *out, size_t room, size_t *outlen);
void sslpath(slerc *e, const char *var, char *name, size_t room, size_t *outlen);
void sslpath2(slerc *e, const char *var_or_list, char *name, size_t room, size_t *outlen);
void sslpathi(slerc *e, const char *list, char *name, size_t room, size_t *outlen);

// File names.
void slgfn(slerc *e, const char *dir, const char *name, const char *ext, const char *defext, char *out,
           size_t size);
void slpath_concat(slerc *e, const char *dir, const char *name, char *out, size_t size);
FILE *slsfopen(const char *name, const char *dir, slos *err);
void slgocitrcfn(char *first, char *second);  // each holds 32 bytes

// Test seam: called between the status check and the open of slsfopen.
extern void (*slsfopen_test_hook)(const char *path);

}  // extern "C"

#endif
