// Small runtime-library calls of the client layer: NLS thread start-up, the
// file vector and package file names, the program name, console output, the
// platform's event check and the network layer's representation descriptor.
#ifndef QUILL_PLATFORM_RUNTIME_SLCL_H
#define QUILL_PLATFORM_RUNTIME_SLCL_H

#include <cstddef>
#include <cstdint>

extern "C" {

int lxzinit(void);                      // 0

// File vector: mode 0 (server) or 2 (client); 0 or an error.
int lfvinit(int mode);
// Name of the installed package of a product into buf (size bytes, cut and
// terminated); 0, or -1 for a bad argument.
int lfvpkgname(const char *product, char *buf, size_t size, int flags);
enum { SKTSF_PKGFILE_MAX = 256 };
// File of a package, <software home>/lib/lib<package>.so, into file
// (SKTSF_PKGFILE_MAX bytes). Returns its length, or 0 when the software home
// is unset or the result does not fit.
size_t sktsfPkgFile(char *file, const char *package);

// Installation kind of a library: 2 for a packaged client install, 1 for a
// home-based one (the only kind here).
int lfvtyp(const char *library);

// The version number as text ("12.1.0.0.0") into buf; returns the length.
size_t vsnpri(uint32_t version, char *buf, size_t size);
// The terminal of standard input ("UNKNOWN" without one) and the host name,
// cut to size - 1 characters; each returns the length.
size_t sigtu(char *buf, size_t size);
size_t slkmnm(char *buf, size_t size);

// The program's short name, cut to size - 1 characters; returns the length.
size_t sigpnmu(char *buf, size_t size);

// Console output: target 1 standard output, 2 standard error.
int skguout(int target, const char *text, size_t len);
int skgufls(int target);

// The platform's event check: the level of an event for the process, 0 when
// none. Tests answer through the seam.
int32_t skgupec(void *gctx, int32_t event);
typedef int32_t (*skgupec_seam_t)(void *gctx, int32_t event);
extern skgupec_seam_t skgupec_seam;

// The network layer's native representation descriptor.
extern const uint8_t osnrep[32];

}  // extern "C"

#endif
