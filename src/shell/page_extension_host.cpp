#include "shell/page_extension_host.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>

#include "shell/gobject.h"
#include "shell/page_extension_rules.h"

namespace halvane {
namespace {

// Every web view's own scripts by page id; the main thread only.
std::map<std::uint64_t, std::vector<std::string>>& own_scripts() {
  static auto* scripts = new std::map<std::uint64_t, std::vector<std::string>>;
  return *scripts;
}

GVariant* initialization_data() {
  GVariantBuilder pages;
  g_variant_builder_init(&pages, G_VARIANT_TYPE("a(tas)"));
  for (const auto& [page_id, scripts] : own_scripts()) {
    GVariantBuilder sources;
    g_variant_builder_init(&sources, G_VARIANT_TYPE_STRING_ARRAY);
    for (const std::string& source : scripts) g_variant_builder_add(&sources, "s", source.c_str());
    g_variant_builder_add(&pages, "(tas)", static_cast<guint64>(page_id), &sources);
  }
  return g_variant_builder_end(&pages);
}

}  // namespace

void use_page_extension(WebKitWebContext* context) {
  GCharPtr executable(g_file_read_link("/proc/self/exe", nullptr));
  if (executable)
    for (const std::string& dir : page_extension_dirs(executable.get()))
      if (g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR)) {
        webkit_web_context_set_web_extensions_directory(context, dir.c_str());
        webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                       initialization_data());
        return;
      }
  std::fputs(
      "halvane: no page extension beside the executable (web-extensions/ or "
      "../lib/NAME/web-extensions/): pages have no command bridge, windows' own page scripts "
      "do not run, and a request for a window is known only by its Referer\n",
      stderr);
}

void set_own_page_scripts(WebKitWebContext* context, std::uint64_t page_id,
                          std::vector<std::string> scripts) {
  own_scripts()[page_id] = std::move(scripts);
  webkit_web_context_set_web_extensions_initialization_user_data(context, initialization_data());
}

}  // namespace halvane
