// SOAP 1.1 and 1.2 messages over the XML library layer: envelopes, header
// and body entries with their standard attributes, faults, and calls over
// HTTP. Results are the error numbers below (0: success).
#ifndef QUILL_CLIENT_XMLSOAP_H
#define QUILL_CLIENT_XMLSOAP_H

#include <cstddef>
#include <cstdint>

#include "platform/xml/xml.h"

extern "C" {

struct xmlsoapctx;
struct xmlsoapcon;

enum : uint32_t {
  XMLSOAP_CTX_TAG = 0x58534358u,
  XMLSOAP_CON_TAG = 0x5853434Fu,
  XMLSOAP_DEAD_TAG = 0xDEADBEEFu,
};

enum {
  XMLSOAP_ERR_NULL = 1,
  XMLSOAP_ERR_PROP = 19,
  XMLSOAP_ERR_CTX = 700,
  XMLSOAP_ERR_ROLE = 701,
  XMLSOAP_ERR_CONKIND = 702,
  XMLSOAP_ERR_SEND = 703,
  XMLSOAP_ERR_NOFAULT = 706,
  XMLSOAP_ERR_LANG = 707,
  XMLSOAP_ERR_CON = 708,
  XMLSOAP_ERR_REPLY = 709,
  XMLSOAP_ERR_VERSION = 711,
  XMLSOAP_ERR_HEADERLINE = 712,
  XMLSOAP_ERR_FAULTS = 713,
  XMLSOAP_ERR_NOTONLY = 714,
  XMLSOAP_ERR_FAULTFORM = 715,
  XMLSOAP_ERR_TEXT = 716,
  XMLSOAP_ERR_CODEREASON = 717,
  XMLSOAP_ERR_ENVELOPE = 718,
  XMLSOAP_ERR_NSLEN = 719,
  XMLSOAP_ERR_HEADER = 720,
  XMLSOAP_ERR_BODY = 721,
  XMLSOAP_ERR_NOELEM = 723,
  XMLSOAP_ERR_DUPLANG = 724,
};

// Role codes of header entries.
enum { XMLSOAP_ROLE_DEFAULT = 0, XMLSOAP_ROLE_NONE = 1, XMLSOAP_ROLE_NEXT = 2,
       XMLSOAP_ROLE_ULT = 3, XMLSOAP_ROLE_OTHER = 4 };

enum { XMLSOAP_CONN_HTTP = 1 };

// Properties (name, value pairs ended by a null name): "debug_level" and
// "buffer_size" (numbers, XMLP_NUM), "version" ("1.1" or "1.2").
xmlsoapctx *XmlSoapCreateCtx(XmlCtx *xctx, int *err, void *caller, ...);
int XmlSoapDestroyCtx(xmlsoapctx *ctx);
XmlNode *XmlSoapCreateMsg(xmlsoapctx *ctx, int *err);
int XmlSoapDestroyMsg(xmlsoapctx *ctx, XmlNode *msg);
XmlNode *XmlSoapGetEnvelope(xmlsoapctx *ctx, XmlNode *msg, int *err);
XmlNode *XmlSoapGetHeader(xmlsoapctx *ctx, XmlNode *msg, int *err);
XmlNode *XmlSoapGetBody(xmlsoapctx *ctx, XmlNode *msg, int *err);
XmlNode *XmlSoapAddHeaderElement(xmlsoapctx *ctx, XmlNode *msg, const char *qname,
                                 const char *uri, int *err);
XmlNode *XmlSoapAddBodyElement(xmlsoapctx *ctx, XmlNode *msg, const char *qname,
                               const char *uri, int *err);
XmlNode *XmlSoapGetHeaderElement(xmlsoapctx *ctx, XmlNode *msg, const char *uri,
                                 const char *local, int *err);
XmlNode *XmlSoapGetBodyElement(xmlsoapctx *ctx, XmlNode *msg, const char *uri,
                               const char *local, int *err);
int XmlSoapGetRole(xmlsoapctx *ctx, XmlNode *elem, int *role);
int XmlSoapSetRole(xmlsoapctx *ctx, XmlNode *elem, int role);
int XmlSoapGetMustUnderstand(xmlsoapctx *ctx, XmlNode *elem, int *flag);
int XmlSoapSetMustUnderstand(xmlsoapctx *ctx, XmlNode *elem, int flag);
int XmlSoapGetRelay(xmlsoapctx *ctx, XmlNode *elem, int *flag);
int XmlSoapSetRelay(xmlsoapctx *ctx, XmlNode *elem, int flag);
int XmlSoapGetBoolean(xmlsoapctx *ctx, XmlNode *elem, const char *local, int *flag);
int XmlSoapSetBoolean(xmlsoapctx *ctx, XmlNode *elem, int flag, const char *qname);

// Faults.
int XmlSoapSetFault(xmlsoapctx *ctx, XmlNode *msg, const char *node, const char *code,
                    const char *reason, const char *lang, const char *role, XmlNode *detail);
int XmlSoapHasFault(xmlsoapctx *ctx, XmlNode *msg, int *err);
int XmlSoapGetFault(xmlsoapctx *ctx, XmlNode *msg, const char **code, const char **reason,
                    const char **lang, const char **node, const char **role, XmlNode **detail);
int XmlSoapAddFaultReason(xmlsoapctx *ctx, XmlNode *msg, const char *reason, const char *lang);
unsigned XmlSoapGetReasonNum(xmlsoapctx *ctx, XmlNode *msg);
int XmlSoapGetReasonLang(xmlsoapctx *ctx, XmlNode *msg, unsigned index, const char **lang);
int XmlSoapAddFaultSubDetail(xmlsoapctx *ctx, XmlNode *msg, XmlNode *elem);
int XmlSoapGetText(XmlCtx *xctx, XmlNode *elem, const char **text);

// Connections and calls. Extra header lines ("Name: value") end with a null.
xmlsoapcon *XmlSoapCreateConnection(xmlsoapctx *ctx, int *err, int kind, const char *url,
                                    void *rbuf, size_t rsize, void *mbuf, size_t msize, ...);
int XmlSoapDestroyConnection(xmlsoapctx *ctx, xmlsoapcon *con);
XmlNode *XmlSoapCall(xmlsoapctx *ctx, xmlsoapcon *con, XmlNode *msg, int *err);
// The reply half of a call: the reply's bytes and HTTP status as a message,
// or null with the error word set (709 not a document or an error status
// without a fault, 711 or 718 not an envelope of this version).
XmlNode *XmlSoapReadReply(xmlsoapctx *ctx, const char *data, size_t len, int status, const char *url, int *err);
int XmlSoapError(xmlsoapctx *ctx, xmlsoapcon *con, void *word, int *urlerr,
                 const char **urlmsg);

}  // extern "C"

#endif
