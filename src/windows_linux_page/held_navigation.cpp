#include "windows_linux_page/held_navigation.h"

#include <algorithm>

namespace corvenda {

void hold_navigation(HeldNavigations& held, std::string url) {
  if (held.urls.size() >= MAX_HELD_NAVIGATIONS) held.urls.pop_front();
  held.urls.push_back(std::move(url));
}

bool release_held_navigation(HeldNavigations& held, std::string_view url) {
  auto it = std::find(held.urls.begin(), held.urls.end(), url);
  if (it == held.urls.end()) return false;
  held.urls.erase(it);
  return true;
}

}  // namespace corvenda
