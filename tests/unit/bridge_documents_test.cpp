#include "shell/bridge_documents.h"

#include <gtest/gtest.h>

namespace halvane {
namespace {

struct View {};
using Tokens = DocumentTokens<View>;
using Caller = Tokens::Caller;

TEST(BridgeDocumentsTest, ACallIsTheDocumentsOnlyFromItsOwnWebView) {
  View main, child;
  Tokens tokens;
  tokens.add("a", main);
  tokens.add("b", child);
  struct Case {
    const char* token;
    const View* from;
    Caller caller;
    const View* view;
  };
  const Case cases[] = {
      {"a", &main, Caller::shown, &main},
      {"b", &child, Caller::shown, &child},
      // Another view's token, as a page that got hold of it would send it.
      {"a", &child, Caller::other_view, nullptr},
      {"b", &main, Caller::other_view, nullptr},
      {"c", &main, Caller::no_longer_shown, nullptr},
      {"", &main, Caller::no_longer_shown, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.token) + (c.from == &main ? " from main" : " from child"));
    auto found = tokens.find(c.token, *c.from);
    EXPECT_EQ(found.caller, c.caller);
    EXPECT_EQ(found.view, c.view);
  }
}

TEST(BridgeDocumentsTest, ARetiredTokenIsNoLongerShownAndOnlyItsViewRetiresIt) {
  View main, child;
  Tokens tokens;
  tokens.add("a", main);
  tokens.remove("a", child);  // not the child's: stays
  EXPECT_EQ(tokens.find("a", main).caller, Caller::shown);
  tokens.remove("a", main);
  EXPECT_EQ(tokens.find("a", main).caller, Caller::no_longer_shown);
  EXPECT_EQ(tokens.find("a", child).caller, Caller::no_longer_shown);
}

}  // namespace
}  // namespace halvane
