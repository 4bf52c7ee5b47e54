// libcurl, loaded on first use: it and the thirty-odd libraries it needs
// cost a program more at start-up than the rest of its loading, and most
// runs never speak HTTP. Every entry is callable even when the library
// cannot be loaded: the handle makers then answer null and the rest fail.
#pragma once

#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

struct qcurl_api {
  CURLcode (*global_init)(long);
  CURL *(*easy_init)();
  CURLcode (*easy_setopt)(CURL *, CURLoption, ...);
  CURLcode (*easy_perform)(CURL *);
  CURLcode (*easy_getinfo)(CURL *, CURLINFO, ...);
  void (*easy_cleanup)(CURL *);
  const char *(*easy_strerror)(CURLcode);
  curl_slist *(*slist_append)(curl_slist *, const char *);
  void (*slist_free_all)(curl_slist *);
  CURLM *(*multi_init)();
  CURLMcode (*multi_add_handle)(CURLM *, CURL *);
  CURLMcode (*multi_remove_handle)(CURLM *, CURL *);
  CURLMcode (*multi_perform)(CURLM *, int *);
  CURLMcode (*multi_poll)(CURLM *, curl_waitfd *, unsigned int, int, int *);
  CURLMcode (*multi_wakeup)(CURLM *);
  CURLMcode (*multi_cleanup)(CURLM *);
  bool loaded;  // false: the stand-ins below the entries fail every call
};

// Loads the library once (thread-safe).
const qcurl_api &qcurl();
