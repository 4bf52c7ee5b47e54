// The XML Schema writer: an XML Schema document built node by node with
// the toolkit and written to one repository file at close.
#ifndef QUILL_DIAG_XMLKIT_DBGRXSD_H
#define QUILL_DIAG_XMLKIT_DBGRXSD_H

#include <cstdint>

#include "diag/home/dbgrapi.h"
#include "diag/xmlkit/dbgxtk.h"

extern "C" {

struct dbgc;

#define DBGRXSD_NS "http://www.w3.org/2001/XMLSchema"

// Group kinds.
enum { DBGRXSD_SEQUENCE = 0, DBGRXSD_CHOICE = 1, DBGRXSD_ALL = 2 };
// The occurrence written as "unbounded"; 1 is not written.
enum : uint32_t { DBGRXSD_UNBOUNDED = 0xFFFFFFFFu };

// One schema being built. It lives from dbgrxsd_open_xsd to dbgrxsd_close_xsd, and the nodes
// handed out belong to its document.
struct dbgrxsd_ctx {
  // Where the file will be written, copied from the caller at open.
  fileloc loc;
  // Initialised at open, but opened as a file only during close.
  filedesc fd;
  // The toolkit context that owns the document, on a sub-heap of the diagnostic heap.
  dbgxtk_ctx tk;
  XmlNode *root;                     // xs:schema
};

// Describes one attribute for dbgrxsd_add_attr. A null name or type is left out of the schema.
struct dbgrxsd_attr {
  const char *name;
  const char *type;
  // Nonzero writes use="required"; 0 writes no "use" at all.
  uint32_t required;
  XmlNode *node;                     // out: the xs:attribute
};

// An inclusive number range, so equal min and max allow exactly one value.
struct dbgrxsd_bounds {
  uint32_t min;
  uint32_t max;
};

int dbgrxsd_open_xsd(dbgc *ctx, const fileloc *loc, dbgrxsd_ctx **out);
// Frees the schema and clears *xsd even when it answers 0, so it must not be retried with the same
// schema.
int dbgrxsd_close_xsd(dbgc *ctx, dbgrxsd_ctx **xsd);
XmlNode *dbgrxsd_root(dbgc *ctx, dbgrxsd_ctx *xsd);
XmlNode *dbgrxsd_add_node(dbgc *ctx, dbgrxsd_ctx *xsd, XmlNode *parent, const char *name);
XmlNode *dbgrxsd_add_node_attr(dbgc *ctx, dbgrxsd_ctx *xsd, XmlNode *node, const char *name,
                               const char *value);
XmlNode *dbgrxsd_add_element_with_type(dbgc *ctx, dbgrxsd_ctx *xsd, XmlNode *parent,
                                       const char *name, uint32_t minocc, uint32_t maxocc,
                                       const char *type, const char *doc);
// attr, type, doc and ctype may each be null. A type name is for a named type; leave it null for
// one declared inside an element.
XmlNode *dbgrxsd_add_complex_type(dbgc *ctx, dbgrxsd_ctx *xsd, XmlNode *parent, uint32_t kind,
                                  dbgrxsd_attr *attr, const char *type, const char *doc,
                                  XmlNode **ctype);
XmlNode *dbgrxsd_add_group(dbgc *ctx, dbgrxsd_ctx *xsd, XmlNode *parent, uint32_t kind,
                           uint32_t minocc, uint32_t maxocc);
void dbgrxsd_add_occ(dbgc *ctx, dbgrxsd_ctx *xsd, XmlNode *node, uint32_t minocc, uint32_t maxocc);
XmlNode *dbgrxsd_add_attr(dbgc *ctx, dbgrxsd_ctx *xsd, XmlNode *parent, dbgrxsd_attr *attr);
XmlNode *dbgrxsd_add_restriction(dbgc *ctx, dbgrxsd_ctx *xsd, XmlNode *parent,
                                 const dbgrxsd_bounds *bounds, const char *base);
// Start with *holder null and pass the same holder again for each further value of the same type.
XmlNode *dbgrxsd_add_restrictionString(dbgc *ctx, dbgrxsd_ctx *xsd, XmlNode *parent,
                                       XmlNode **holder, const char **value);
void dbgrxsd_add_comment(dbgc *ctx, dbgrxsd_ctx *xsd, XmlNode *node, const char *text);
void dbgrxsd_alloc_mem(dbgc *ctx, dbgrxsd_ctx **out, const char *comment);
void dbgrxsd_free_mem(dbgc *ctx, dbgrxsd_ctx **inout, const char *comment);

}  // extern "C"

#endif
