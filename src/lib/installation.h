// What the packaging writes into the executable: the installation kind and, for a .deb, the
// apt folder in which its source files are looked for. Each executable links exactly one
// definition, so a test can build a .deb variant of the program without another build tree.
#pragma once

#include <string_view>

namespace corvenda {

// "deb", "appimage" or "other".
std::string_view installation_bundle_type();

// "/etc/apt" unless a test build chose a folder of its own.
std::string_view installation_apt_dir();

}  // namespace corvenda
