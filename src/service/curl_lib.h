// libcurl, loaded on the first request instead of at start. The library
// pulls in a tree of some thirty others (TLS, Kerberos, LDAP, SSH …) whose
// mapping and set-up cost more than everything else the program does before
// its first frame; a request runs on a thread of its own, so it pays the
// load there instead.
#pragma once

#include <curl/curl.h>

#include <string>

namespace service {

// The libcurl entry points the client uses.
struct CurlApi {
  CURL* (*easyInit)();
  CURLcode (*easySetopt)(CURL*, CURLoption, ...);
  CURLcode (*easyPerform)(CURL*);
  void (*easyCleanup)(CURL*);
  const char* (*easyStrerror)(CURLcode);
  curl_slist* (*slistAppend)(curl_slist*, const char*);
  void (*slistFreeAll)(curl_slist*);
  // The multi interface: a transfer that another thread can wake and stop.
  CURLM* (*multiInit)();
  CURLMcode (*multiAddHandle)(CURLM*, CURL*);
  CURLMcode (*multiRemoveHandle)(CURLM*, CURL*);
  CURLMcode (*multiPerform)(CURLM*, int*);
  CURLMcode (*multiPoll)(CURLM*, curl_waitfd[], unsigned int, int, int*);
  CURLMcode (*multiWakeup)(CURLM*);
  CURLMsg* (*multiInfoRead)(CURLM*, int*);
  CURLMcode (*multiCleanup)(CURLM*);
};

// The library, loaded and globally initialised once; `api` is null and
// `error` says why when it could not be loaded.
struct CurlLib {
  const CurlApi* api = nullptr;
  std::string error;
};

// Safe to call from any thread; the first call loads.
const CurlLib& curlLib();

}  // namespace service
