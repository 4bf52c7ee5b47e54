// The libxml2 and libxslt loader: dlopen on the first call, every entry
// found by name.
#include "platform/xml/xmllib.h"

#include <dlfcn.h>

namespace {

template <class T>
bool entry(void *lib, T *&slot, const char *name) {
  slot = reinterpret_cast<T *>(dlsym(lib, name));
  return slot != nullptr;
}

xmllib_api load() {
  xmllib_api a{};
  // libxslt needs libxml2 and brings it along; both stay local to the
  // table, so nothing else in the program binds to them by chance.
  void *xml = dlopen("libxml2.so.2", RTLD_NOW | RTLD_LOCAL);
  void *xslt = xml ? dlopen("libxslt.so.1", RTLD_NOW | RTLD_LOCAL) : nullptr;
  bool all = xml && xslt;
#define QXML_XML(name) all = all && entry(xml, a.name, #name);
#define QXML_XSLT(name) all = all && entry(xslt, a.name, #name);
  if (all) {
    QXML_LIBXML_ENTRIES(QXML_XML)
    QXML_LIBXSLT_ENTRIES(QXML_XSLT)
  }
#undef QXML_XML
#undef QXML_XSLT
  if (all) {
    a.loaded = true;
    return a;
  }
  if (xslt) dlclose(xslt);
  if (xml) dlclose(xml);
  return xmllib_api{};
}

}  // namespace

const xmllib_api &xmllib() {
  static const xmllib_api api = load();
  return api;
}
