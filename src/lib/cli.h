// The command line: the two options, the version line and the help text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.h"

namespace corvenda {

enum class CliOption { None, Version, Help };

// The first of "--version", "-v", "--help", "-h" among the arguments after the program path
// wins; arguments that are not valid UTF-8 are skipped, every other argument is ignored.
CliOption choose_cli_option(const std::vector<std::string>& args);

// "Corvenda 1.0.50\n"
std::string version_text(const halvane::PackageIdentity& package);

// The program name the usage line shows: the last path component of APPIMAGE when that is
// present, else of the program path; "corvenda" when there is none.
std::string help_program_name(const std::optional<std::string>& appimage,
                              const std::optional<std::string>& program_path);

// The eight-line help text in the given language.
std::string help_text(std::string_view package_name, std::string_view program,
                      std::string_view language);

}  // namespace corvenda
