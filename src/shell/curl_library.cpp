#include "shell/curl_library.h"

#include <dlfcn.h>

#include <string>

namespace halvane {
namespace {

// The run-time name of the library the headers describe (Debian's libcurl4).
constexpr const char* CURL_SONAME = "libcurl.so.4";

template <typename F>
bool resolve(void* handle, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(handle, name));
  return slot != nullptr;
}

Result<const CurlLibrary*> load() {
  // Local: its symbols stay out of the way of every other library's.
  void* handle = dlopen(CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return Error{std::string("cannot load libcurl: ") + (why ? why : CURL_SONAME)};
  }
  static CurlLibrary curl{};
  CURLcode (*global_init)(long) = nullptr;
  if (!resolve(handle, "curl_global_init", global_init) ||
      !resolve(handle, "curl_easy_init", curl.easy_init) ||
      !resolve(handle, "curl_easy_setopt", curl.easy_setopt) ||
      !resolve(handle, "curl_easy_perform", curl.easy_perform) ||
      !resolve(handle, "curl_easy_getinfo", curl.easy_getinfo) ||
      !resolve(handle, "curl_easy_cleanup", curl.easy_cleanup) ||
      !resolve(handle, "curl_easy_strerror", curl.easy_strerror) ||
      !resolve(handle, "curl_slist_append", curl.slist_append) ||
      !resolve(handle, "curl_slist_free_all", curl.slist_free_all))
    return Error{std::string("cannot load libcurl: a function is missing from ") + CURL_SONAME};
  // The library stays loaded for the rest of the run, like a linked one.
  if (CURLcode init = global_init(CURL_GLOBAL_DEFAULT); init != CURLE_OK)
    return Error{std::string("cannot initialise TLS: ") + curl.easy_strerror(init)};
  return &curl;
}

}  // namespace

const Result<const CurlLibrary*>& curl_library() {
  // A function-local static: set up once, and safely when several threads ask at once.
  static const Result<const CurlLibrary*> library = load();
  return library;
}

}  // namespace halvane
