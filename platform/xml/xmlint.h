// Internals shared by the XML library layer's files: the per-thread state of
// the call in progress, the tracked objects of a context and the safe
// loaders.
#ifndef QUILL_PLATFORM_XML_XMLINT_H
#define QUILL_PLATFORM_XML_XMLINT_H

#include "platform/xml/xmllib.h"

#include "platform/xml/xml.h"

namespace xmli {

struct Track {
  Track *next;
  int kind;                          // TRACK_*
  void *obj;
};
enum { TRACK_DOC = 1, TRACK_MEM = 2, TRACK_XPATH_COMP = 3, TRACK_XPATH_OBJ = 4 };

}  // namespace xmli

struct TvkMem {
  uint32_t magic;
  void *memctx;
  TvkMemAllocFn alloc;
  TvkMemFreeFn free_fn;
};

struct TvkStream {
  uint32_t magic;
  TvkMem *mem;
  void *sctx;
  void *sid;
  TvkStreamOpenFn open;
  TvkStreamReadFn read;
  TvkStreamWriteFn write;
  TvkStreamCloseFn close;
};

struct XmlCtx {
  uint32_t magic;
  TvkMem *mem;
  XmlErrorHdlr eh;
  void *ectx;
  TvkStream *files;                  // file-URL access, or null
  xmli::Track *tracked;
  char lasterr[256];
  int errcode;                       // the number XmlErrMsg stored last
};

struct XmlNodeList {
  size_t n;
  xmlNodePtr items[1];
};

namespace xmli {

// The call in progress on this thread.
struct Cur {
  XmlCtx *x;
  TvkMem *mem;
  xmlParserCtxtPtr pctxt;            // the parse to stop, if any
  xsltTransformContextPtr tctxt;     // the transform to stop, if any
  int failed;                        // an error was reported or a callback failed
  int quiet;                         // a callback failed: later library errors add nothing
  int code;                          // first library error code
  int generic;                       // msg was built from unstructured pieces
  size_t msglen;
  char msg[1024];
};

// Enters a call on a context: the context's memory becomes current, errors
// are caught for it. Leaving delivers the first error to the context's
// handler and clears what the library kept of the call.
class Entry {
 public:
  explicit Entry(XmlCtx *x, TvkMem *mem = nullptr);
  ~Entry();
  Entry(const Entry &) = delete;
  Entry &operator=(const Entry &) = delete;
  Cur cur;

 private:
  Cur *prev_;
};

Cur *current();
bool init();  // false: the libraries could not be loaded
// The allocator init() gives the libraries (their xmlMalloc and xmlFree):
// called directly, as the libraries' variables may live in a copy the
// program holds.
void *xmllib_malloc(size_t size);
void xmllib_free(void *p);
void track(Track **list, int kind, void *obj);
void untrack(Track **list, void *obj);
// Frees everything on the list.
void release(Track **list);
// Marks the call failed by a callback: later library errors are not
// reported, the parse or transform stops.
void callback_failed(Cur *c);
// Parses a document named by a URI through the context's file-URL stream,
// without entity substitution or DTD loading. dict is shared when given.
xmlDocPtr load_uri(Cur *c, const char *uri, int discard_ws, xmlDictPtr dict, int *err);
// The safe parse options.
int parse_options(int discard_ws);

}  // namespace xmli

#endif
