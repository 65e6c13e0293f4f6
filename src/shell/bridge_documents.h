// Which committed document holds which token, and the web view it was sent to. A token goes to
// one web view's page only, so a call is that document's only when it comes from that web view:
// one that comes from another (a page that got hold of another view's token) is refused like a
// foreign page's call.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace halvane {

template <class View>
class DocumentTokens {
 public:
  enum class Caller {
    shown,            // the document of `view`, shown there now
    no_longer_shown,  // no document holds the token (any more)
    other_view,       // the token is that of a document of another web view
  };
  struct Found {
    Caller caller = Caller::no_longer_shown;
    View* view = nullptr;  // shown only
  };

  void add(const std::string& token, View& view) { views_[token] = &view; }

  // Forgets the token when it is still the view's.
  void remove(const std::string& token, const View& view) {
    auto it = views_.find(token);
    if (it != views_.end() && it->second == &view) views_.erase(it);
  }

  // Whose call carries `token`, as it came from the web view `from`.
  Found find(std::string_view token, const View& from) const {
    auto it = views_.find(std::string(token));
    if (it == views_.end()) return {};
    if (it->second != &from) return {Caller::other_view, nullptr};
    return {Caller::shown, it->second};
  }

 private:
  std::unordered_map<std::string, View*> views_;
};

}  // namespace halvane
