#include "shell/context.h"

namespace halvane {

const std::vector<std::uint8_t>* PageAssets::get(const std::string& path) const {
  auto it = files.find(path);
  return it == files.end() ? nullptr : &it->second;
}

}  // namespace halvane
