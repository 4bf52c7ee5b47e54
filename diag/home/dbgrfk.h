// Block files kept open between uses: a closed block file of a repository
// context may be parked here instead of being closed, and the next open of
// the same path with the same flags takes the descriptor back instead of
// identifying and opening the file again. Bounded, least recently parked
// first out; closed when the repository context goes.
#ifndef QUILL_DIAG_HOME_DBGRFK_H
#define QUILL_DIAG_HOME_DBGRFK_H

#include <cstdint>

struct dbgc;
struct filedesc;

enum { DBGRFK_SLOTS = 16 };

// Takes the parked descriptor of path opened with opflags into fd (which
// it registers as open) when one is parked and the path still names the
// same file. 1 taken: *token names the lent slot for the return, *user is
// the word parked with it. 0: open the file as usual. known, when given,
// is the {device, inode} the caller knows the path names and that no
// other process has written since it parked the descriptor (it held the
// file's lock throughout): a descriptor of that file is lent without a
// look at the path, with the size it was parked with (a short one is
// corrected at the first I/O past it).
__attribute__((visibility("hidden"))) int dbgrfk_take(dbgc *ctx, const char *path, uint32_t opflags, filedesc *fd,
                                                      uint64_t *token, uint64_t *user, const uint64_t *known);
// Parks the open block file fd (taken with token, or 0 for a fresh open)
// with the caller's word; fd is then closed for the caller. 0 when it was
// not parked: the caller closes it.
__attribute__((visibility("hidden"))) int dbgrfk_keep(dbgc *ctx, filedesc *fd, uint32_t opflags, uint64_t token,
                                                      uint64_t user);
// The file at path is removed, replaced or truncated by this process:
// its parked descriptors are closed and lent ones are not taken back.
__attribute__((visibility("hidden"))) void dbgrfk_drop(dbgc *ctx, const char *path);
// Closes every parked descriptor (context teardown).
__attribute__((visibility("hidden"))) void dbgrfk_close_all(dbgc *ctx);
// Parked descriptors (tests).
__attribute__((visibility("hidden"))) uint32_t dbgrfk_parked(dbgc *ctx);

#endif
