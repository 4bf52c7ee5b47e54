// Functions of the layers above the OS layer that it calls when they are
// linked in: the extractor's test for error-handling functions. The
// prototypes are those of the defining layers. A file that calls one marks
// it `#pragma weak <name>` (null when the layer is absent) and tests it
// before the call.
#ifndef QUILL_OSD_SKGUP_H
#define QUILL_OSD_SKGUP_H

extern "C" {

// Nonzero when the named function is one of the error handlers (its frame
// marks where an error was signalled); absent, no frame is marked.
int dbgemdIsFunErrHandle(const char *name);

}  // extern "C"

#endif
