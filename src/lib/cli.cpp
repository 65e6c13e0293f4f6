#include "lib/cli.h"

#include "lib/text_replace.h"
#include "lib/ui_text.h"
#include "shell/utf8.h"

namespace corvenda {

CliOption choose_cli_option(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!halvane::is_valid_utf8(arg)) continue;
    if (arg == "--version" || arg == "-v") return CliOption::Version;
    if (arg == "--help" || arg == "-h") return CliOption::Help;
  }
  return CliOption::None;
}

std::string version_text(const halvane::PackageIdentity& package) {
  return package.name + " " + package.version.to_string() + "\n";
}

std::string help_program_name(const std::optional<std::string>& appimage,
                              const std::optional<std::string>& program_path) {
  const std::optional<std::string>& source = appimage ? appimage : program_path;
  if (!source) return "corvenda";
  // The last normal component: trailing slashes and "." components do not count, and a
  // path ending in ".." or the root has none.
  std::string_view path = *source;
  while (!path.empty()) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == ".") {
      path.remove_suffix(last.size());
      continue;
    }
    if (last.empty() || last == "..") break;
    return halvane::to_valid_utf8(last);
  }
  return "corvenda";
}

std::string help_text(std::string_view package_name, std::string_view program,
                      std::string_view language) {
  auto text = [&](std::string_view key) {
    std::string t = replace_all(std::string(lookup_text(key, language)), "{name}", package_name);
    return replace_all(std::move(t), "{program}", program);
  };
  return text("cli.usage") + "\n\n" + text("cli.opens") + "\n\n" + text("cli.options") + "\n" +
         "  -h, --help       " + text("cli.help") + "\n" + "  -v, --version    " +
         text("cli.version") + "\n";
}

}  // namespace corvenda
