// The front door of diag/language: what the layers above use of the
// statement front end. It includes the statement records and the parse
// (dbgvg.h), the parser's command block with its command ids (dbgvp.h),
// parsed expressions (dbgve.h), the text-to-number and text-to-time
// conversions (dbgvu.h), the plain descriptions for views (dbgvpsd.h) and
// the lexer's context with its callback table (dbgvl.h): the interpreter
// feeds the lexer its characters and reads the statement's text there.
// The upward header is dbgv_up.h; the terminals and parse tables are the
// folder's own.
#ifndef QUILL_DIAG_LANGUAGE_DBGVAPI_H
#define QUILL_DIAG_LANGUAGE_DBGVAPI_H

#include "diag/language/dbgve.h"
#include "diag/language/dbgvg.h"
#include "diag/language/dbgvl.h"
#include "diag/language/dbgvp.h"
#include "diag/language/dbgvpsd.h"
#include "diag/language/dbgvu.h"

#endif
