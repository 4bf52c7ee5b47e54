// The libcurl loader: dlopen on the first call, every entry found by name.
#include "platform/curl/qcurl.h"

#include <dlfcn.h>
#include <poll.h>

#include <type_traits>

namespace {

// Stand-ins while the library is missing: no handle is ever made, and a
// wait still waits, so a retry loop does not spin.
CURLcode no_global_init(long) { return CURLE_FAILED_INIT; }
CURL *no_easy_init() { return nullptr; }
CURLcode no_easy_setopt(CURL *, CURLoption, ...) { return CURLE_FAILED_INIT; }
CURLcode no_easy_perform(CURL *) { return CURLE_FAILED_INIT; }
CURLcode no_easy_getinfo(CURL *, CURLINFO, ...) { return CURLE_FAILED_INIT; }
void no_easy_cleanup(CURL *) {}
const char *no_easy_strerror(CURLcode) { return "libcurl could not be loaded"; }
curl_slist *no_slist_append(curl_slist *l, const char *) { return l; }
void no_slist_free_all(curl_slist *) {}
CURLM *no_multi_init() { return nullptr; }
CURLMcode no_multi_handle(CURLM *, CURL *) { return CURLM_BAD_HANDLE; }
CURLMcode no_multi_perform(CURLM *, int *running) {
  if (running) *running = 0;
  return CURLM_BAD_HANDLE;
}
CURLMcode no_multi_poll(CURLM *, curl_waitfd *, unsigned int, int timeout_ms, int *ret) {
  ::poll(nullptr, 0, timeout_ms);
  if (ret) *ret = 0;
  return CURLM_BAD_HANDLE;
}
CURLMcode no_multi(CURLM *) { return CURLM_BAD_HANDLE; }

const qcurl_api kMissing = {no_global_init,    no_easy_init,    no_easy_setopt,   no_easy_perform,
                            no_easy_getinfo,   no_easy_cleanup, no_easy_strerror, no_slist_append,
                            no_slist_free_all, no_multi_init,   no_multi_handle,  no_multi_handle,
                            no_multi_perform,  no_multi_poll,   no_multi,         no_multi,
                            false};

}  // namespace

const qcurl_api &qcurl() {
  static const qcurl_api api = [] {
    void *h = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!h) return kMissing;
    qcurl_api a{};
    auto get = [&](auto &fn, const char *name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name));
      return fn != nullptr;
    };
    bool all = get(a.global_init, "curl_global_init") && get(a.easy_init, "curl_easy_init") &&
               get(a.easy_setopt, "curl_easy_setopt") && get(a.easy_perform, "curl_easy_perform") &&
               get(a.easy_getinfo, "curl_easy_getinfo") &&
               get(a.easy_cleanup, "curl_easy_cleanup") && get(a.easy_strerror, "curl_easy_strerror") &&
               get(a.slist_append, "curl_slist_append") && get(a.slist_free_all, "curl_slist_free_all") &&
               get(a.multi_init, "curl_multi_init") && get(a.multi_add_handle, "curl_multi_add_handle") &&
               get(a.multi_remove_handle, "curl_multi_remove_handle") &&
               get(a.multi_perform, "curl_multi_perform") && get(a.multi_poll, "curl_multi_poll") &&
               get(a.multi_wakeup, "curl_multi_wakeup") && get(a.multi_cleanup, "curl_multi_cleanup");
    if (!all) {
      dlclose(h);
      return kMissing;
    }
    a.loaded = true;
    return a;
  }();
  return api;
}
