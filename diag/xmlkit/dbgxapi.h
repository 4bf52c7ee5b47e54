// The front door of diag/xmlkit: what the layers above use of the XML
// kit. It includes the toolkit (dbgxtk.h) with its library adapters
// (dbgxutl.h), XSLT, schema validation and the file-URL handler
// (dbgxtv.h), HTML-to-text (dbgxtvh.h), and the two streaming writers: XML
// rows (dbgrxml.h) and XML Schema (dbgrxsd.h). The folder has no upward
// header.
#ifndef QUILL_DIAG_XMLKIT_DBGXAPI_H
#define QUILL_DIAG_XMLKIT_DBGXAPI_H

#include "diag/xmlkit/dbgrxml.h"
#include "diag/xmlkit/dbgrxsd.h"
#include "diag/xmlkit/dbgxtk.h"
#include "diag/xmlkit/dbgxtv.h"
#include "diag/xmlkit/dbgxtvh.h"
#include "diag/xmlkit/dbgxutl.h"

#endif
