#include "lib/installation.h"

#if !defined(CORVENDA_BUNDLE_TYPE_VALUE) || !defined(CORVENDA_APT_DIR_VALUE)
#error "the build sets the installation kind and the apt folder"
#endif

namespace corvenda {

std::string_view installation_bundle_type() { return CORVENDA_BUNDLE_TYPE_VALUE; }

std::string_view installation_apt_dir() { return CORVENDA_APT_DIR_VALUE; }

}  // namespace corvenda
