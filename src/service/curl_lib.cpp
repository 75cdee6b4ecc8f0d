/*
 * Opens libcurl by name at run time and looks up each entry point in a table of function pointers.
 * The table is handed out only after every lookup and the global initialisation have succeeded;
 * otherwise the result carries an error text and a null table. The first call to curlLib() does
 * this work and later calls get the same result.
 */
#include "service/curl_lib.h"

#include <dlfcn.h>

namespace service {
namespace {

template <typename Fn>
bool bind(void* lib, const char* name, Fn& fn) {
  // dlsym checks no types, so the pointer type declared for `fn` must match the library's real
  // signature.
  fn = reinterpret_cast<Fn>(dlsym(lib, name));
  return fn != nullptr;
}

CurlLib load() {
  // Static because `out.api` points at it after this function has returned.
  static CurlApi api;
  CurlLib out;
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    out.error = std::string("cannot load libcurl: ") + (why ? why : "unknown error");
    return out;
  }
  CURLcode (*globalInit)(long) = nullptr;
  // The chain stops at the first missing name, leaving the later pointers null.
  const bool bound = bind(lib, "curl_global_init", globalInit) &&
                     bind(lib, "curl_easy_init", api.easyInit) &&
                     bind(lib, "curl_easy_setopt", api.easySetopt) &&
                     bind(lib, "curl_easy_perform", api.easyPerform) &&
                     bind(lib, "curl_easy_cleanup", api.easyCleanup) &&
                     bind(lib, "curl_easy_strerror", api.easyStrerror) &&
                     bind(lib, "curl_slist_append", api.slistAppend) &&
                     bind(lib, "curl_slist_free_all", api.slistFreeAll) &&
                     bind(lib, "curl_multi_init", api.multiInit) &&
                     bind(lib, "curl_multi_add_handle", api.multiAddHandle) &&
                     bind(lib, "curl_multi_remove_handle", api.multiRemoveHandle) &&
                     bind(lib, "curl_multi_perform", api.multiPerform) &&
                     bind(lib, "curl_multi_poll", api.multiPoll) &&
                     bind(lib, "curl_multi_wakeup", api.multiWakeup) &&
                     bind(lib, "curl_multi_info_read", api.multiInfoRead) &&
                     bind(lib, "curl_multi_cleanup", api.multiCleanup);
  if (!bound) {
    out.error = "cannot load libcurl: a function is missing";
    return out;
  }
  if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    out.error = "cannot initialise libcurl";
    return out;
  }
  // The library stays loaded for the rest of the run.
  out.api = &api;
  return out;
}

}  // namespace

const CurlLib& curlLib() {
  // Initialised once, with concurrent first callers waiting for it; a failed load is kept too, not
  // tried again.
  static const CurlLib lib = load();
  return lib;
}

}  // namespace service
