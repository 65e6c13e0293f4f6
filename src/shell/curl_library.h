// libcurl, loaded when the first HTTPS client is built instead of with the program. libcurl
// brings the TLS, SSH, LDAP and RTMP libraries with it, and linking all of them at start took
// a good share of the dynamic linker's work and of the program's resident memory, for requests
// that no start needs: a sign-in's token exchange or an update check, at the earliest.
#pragma once

#include <curl/curl.h>

#include "shell/result.h"

namespace halvane {

// The libcurl functions the HTTPS client calls.
struct CurlLibrary {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// Loads libcurl and runs its global set-up, once per process; any thread. The same answer every
// time: the library, or why it could not be loaded or set up.
const Result<const CurlLibrary*>& curl_library();

}  // namespace halvane
