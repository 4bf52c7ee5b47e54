// libxml2 and libxslt, loaded on first use: with ICU behind them they cost
// a program more at start-up than the rest of its loading, and most runs
// never read or write XML. The layer's entry points that make handles ask
// xmllib().loaded first and fail with XMLERR_NO_LIBRARY when it is false;
// nothing else reaches the table without such a handle.
#ifndef QUILL_PLATFORM_XML_XMLLIB_H
#define QUILL_PLATFORM_XML_XMLLIB_H

#include <libxml/catalog.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlschemas.h>
#include <libxml/xmlschemastypes.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <libxslt/documents.h>
#include <libxslt/extensions.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

// Every entry the layer calls, by its name in the libraries.
#define QXML_LIBXML_ENTRIES(X) \
  X(xmlAddChild) \
  X(xmlBuildQName) \
  X(xmlCopyDoc) \
  X(xmlCtxtReadFile) \
  X(xmlCtxtReadIO) \
  X(xmlCtxtReadMemory) \
  X(xmlDictCreate) \
  X(xmlDictFree) \
  X(xmlDictLookup) \
  X(xmlDictReference) \
  X(xmlDocCopyNode) \
  X(xmlDocGetRootElement) \
  X(xmlDocSetRootElement) \
  X(xmlFreeDoc) \
  X(xmlFreeNode) \
  X(xmlFreeParserCtxt) \
  X(xmlFreeParserInputBuffer) \
  X(xmlInitParser) \
  X(xmlInitializeCatalog) \
  X(xmlMemSetup) \
  X(xmlNewCDataBlock) \
  X(xmlNewDoc) \
  X(xmlNewDocNode) \
  X(xmlNewDocProp) \
  X(xmlNewDocText) \
  X(xmlNewIOInputStream) \
  X(xmlNewNs) \
  X(xmlNewParserCtxt) \
  X(xmlNewProp) \
  X(xmlNodeListGetString) \
  X(xmlNodeSetContentLen) \
  X(xmlParserInputBufferCreateIO) \
  X(xmlReadMemory) \
  X(xmlRemoveProp) \
  X(xmlReplaceNode) \
  X(xmlResetLastError) \
  X(xmlSaveClose) \
  X(xmlSaveDoc) \
  X(xmlSaveToIO) \
  X(xmlSaveTree) \
  X(xmlSchemaFree) \
  X(xmlSchemaFreeParserCtxt) \
  X(xmlSchemaFreeValidCtxt) \
  X(xmlSchemaInitTypes) \
  X(xmlSchemaNewDocParserCtxt) \
  X(xmlSchemaNewValidCtxt) \
  X(xmlSchemaParse) \
  X(xmlSchemaSetParserStructuredErrors) \
  X(xmlSchemaSetValidStructuredErrors) \
  X(xmlSchemaValidateOneElement) \
  X(xmlSearchNs) \
  X(xmlSetExternalEntityLoader) \
  X(xmlSetGenericErrorFunc) \
  X(xmlSetNsProp) \
  X(xmlSetStructuredErrorFunc) \
  X(xmlStrEqual) \
  X(xmlStrdup) \
  X(xmlStrndup) \
  X(xmlThrDefSetGenericErrorFunc) \
  X(xmlThrDefSetStructuredErrorFunc) \
  X(xmlUnlinkNode) \
  X(xmlXPathCompiledEval) \
  X(xmlXPathCtxtCompile) \
  X(xmlXPathFreeCompExpr) \
  X(xmlXPathFreeContext) \
  X(xmlXPathFreeObject) \
  X(xmlXPathNewContext) \
  X(__xmlTreeIndentString)

#define QXML_LIBXSLT_ENTRIES(X) \
  X(xsltApplyStylesheetUser) \
  X(xsltExtModuleFunctionLookup) \
  X(xsltFreeSecurityPrefs) \
  X(xsltFreeStylesheet) \
  X(xsltFreeTransformContext) \
  X(xsltInit) \
  X(xsltNewSecurityPrefs) \
  X(xsltNewTransformContext) \
  X(xsltParseStylesheetDoc) \
  X(xsltSetCtxtSecurityPrefs) \
  X(xsltSetGenericDebugFunc) \
  X(xsltSetGenericErrorFunc) \
  X(xsltSetLoaderFunc) \
  X(xsltSecurityForbid) \
  X(xsltSetSecurityPrefs)

struct xmllib_api {
#define QXML_SLOT(name) decltype(&::name) name;
  QXML_LIBXML_ENTRIES(QXML_SLOT)
  QXML_LIBXSLT_ENTRIES(QXML_SLOT)
#undef QXML_SLOT
  bool loaded;  // false: every slot is null
};

// Loads both libraries once (thread-safe).
const xmllib_api &xmllib();

// The libraries' indent string, reached through a per-thread accessor.
inline const char *&xmllib_indent() { return *xmllib().__xmlTreeIndentString(); }

#endif
