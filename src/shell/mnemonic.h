// Labels shown exactly as given by widgets and menus that read "_" as a mnemonic marker.
#pragma once

#include <string>
#include <string_view>

namespace halvane {

// Doubles every underscore, so that a GTK button or a D-Bus menu item shows the label's own
// underscores instead of taking them as access-key markers.
std::string escape_mnemonic(std::string_view label);

}  // namespace halvane
