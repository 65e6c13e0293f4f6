// The shell's side of the page extension: the web context loads it from the folder beside the
// executable, and hands it the web views' own page scripts. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;

namespace halvane {

// Points the context at the extension's folder (see `page_extension_dirs`) before its first
// web process starts. Without the folder, a line on standard error says what is missing: pages
// have no command bridge, no web view's own scripts run, and a request for a window is known
// only by its Referer (or its blob's origin).
void use_page_extension(WebKitWebContext* context);

// The scripts that the web process runs at the start of every document in the top frame of
// the page `page_id` and nowhere else. Set before that page's first load: web processes read
// the list when they start.
void set_own_page_scripts(WebKitWebContext* context, std::uint64_t page_id,
                          std::vector<std::string> scripts);

}  // namespace halvane
