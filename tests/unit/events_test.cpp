#include "shell/events.h"

#include <gtest/gtest.h>

namespace halvane {
namespace {

using Json = nlohmann::json;
using Kind = EventTarget::Kind;

TEST(EventsTest, ReadsTargetsAsPagesSendThem) {
  struct Case {
    const char* json;
    std::optional<EventTarget> target;  // none: the error below
    const char* error;
  };
  const Case cases[] = {
      {R"({"kind":"Any"})", EventTarget{}, ""},
      {R"({"kind":"App"})", EventTarget{Kind::App, ""}, ""},
      {R"("main")", EventTarget{Kind::Label, "main"}, ""},
      {R"({"kind":"AnyLabel","label":"a"})", EventTarget{Kind::Label, "a"}, ""},
      {R"({"kind":"Window","label":"a"})", EventTarget{Kind::Label, "a"}, ""},
      {R"({"kind":"Webview","label":"a"})", EventTarget{Kind::Label, "a"}, ""},
      {R"({"kind":"WebviewWindow","label":"a","extra":1})", EventTarget{Kind::Label, "a"}, ""},
      {R"({"kind":"Window"})", std::nullopt, "missing field `label`"},
      {R"({"kind":"Window","label":3})", std::nullopt,
       "invalid type: integer `3`, expected a string"},
      {R"({"label":"a"})", std::nullopt, "missing field `kind`"},
      {R"({"kind":"any"})", std::nullopt,
       "unknown variant `any`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, "
       "`WebviewWindow`"},
      {"7", std::nullopt, "invalid type: integer `7`, expected an event target"},
  };
  for (const Case& c : cases) {
    auto target = as_event_target(Json::parse(c.json));
    if (c.target) {
      ASSERT_TRUE(target) << c.json << ": " << target.error();
      EXPECT_EQ(target.value(), *c.target) << c.json;
    } else {
      ASSERT_FALSE(target) << c.json;
      EXPECT_EQ(target.error(), c.error) << c.json;
    }
  }
}

// Who hears what: every listener of "e", one per kind of target, in two web views.
TEST(EventsTest, EmitsReachTheListenersWhoseTargetMatches) {
  EventRegistry registry;
  const auto any = registry.listen("e", EventTarget{}, "main", "p1", 1).value();
  const auto app = registry.listen("e", EventTarget{Kind::App, ""}, "main", "p1", 2).value();
  const auto to_main =
      registry.listen("e", EventTarget{Kind::Label, "main"}, "tab-1", "p2", 3).value();
  const auto to_tab =
      registry.listen("e", EventTarget{Kind::Label, "tab-1"}, "tab-1", "p2", 4).value();
  registry.listen("other", EventTarget{}, "main", "p1", 5);

  auto callbacks = [&](const EventTarget& target) {
    std::vector<std::uint64_t> out;
    for (const EventDelivery& d : registry.emit("e", target, nullptr))
      for (std::size_t i = 1; i < d.listeners.size(); i += 2) out.push_back(d.listeners[i]);
    return out;
  };
  using V = std::vector<std::uint64_t>;
  EXPECT_EQ(callbacks(EventTarget{}), (V{1, 2, 3, 4}));
  EXPECT_EQ(callbacks(EventTarget{Kind::App, ""}), (V{1, 2}));
  EXPECT_EQ(callbacks(EventTarget{Kind::Label, "main"}), (V{1, 3}));
  EXPECT_EQ(callbacks(EventTarget{Kind::Label, "tab-1"}), (V{1, 4}));
  EXPECT_EQ(callbacks(EventTarget{Kind::Label, "nobody"}), (V{1}));
  EXPECT_TRUE(registry.emit("E", EventTarget{}, nullptr).empty()) << "names are case-sensitive";

  // One delivery per document, the payload written once for all of them.
  auto deliveries = registry.emit("e", EventTarget{}, Json{{"n", 1}});
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0].webview_label, "main");
  EXPECT_EQ(deliveries[0].page_id, "p1");
  EXPECT_EQ(deliveries[0].listeners, (V{any, 1, app, 2}));
  EXPECT_EQ(deliveries[1].webview_label, "tab-1");
  EXPECT_EQ(deliveries[1].page_id, "p2");
  EXPECT_EQ(deliveries[1].event, "e");
  EXPECT_EQ(deliveries[1].listeners, (V{to_main, 3, to_tab, 4}));
  EXPECT_EQ(*deliveries[1].payload, R"({"n":1})");
  EXPECT_EQ(deliveries[0].payload.get(), deliveries[1].payload.get());

  EXPECT_NE(any, app);
  EXPECT_NE(to_main, to_tab);
}

TEST(EventsTest, ListenersEndWithTheirOwnerOrTheirDocument) {
  EventRegistry registry;
  const auto mine = registry.listen("e", EventTarget{}, "main", "p1", 1).value();
  registry.listen("e", EventTarget{}, "main", "p2", 2);
  registry.listen("e", EventTarget{}, "tab-1", "p3", 3);

  EXPECT_FALSE(registry.unlisten("e", mine, "tab-1")) << "not tab-1's listener";
  EXPECT_FALSE(registry.unlisten("f", mine, "main")) << "not a listener of f";
  EXPECT_TRUE(registry.unlisten("e", mine, "main"));
  EXPECT_FALSE(registry.unlisten("e", mine, "main"));

  const auto again = registry.listen("e", EventTarget{}, "main", "p1", 4).value();
  EXPECT_GT(again, mine) << "ids are not reused";
  registry.forget_page("p1");
  ASSERT_EQ(registry.listeners().size(), 2u);
  EXPECT_EQ(registry.listeners()[0].page_id, "p2");
  registry.forget_page("p2");
  ASSERT_EQ(registry.listeners().size(), 1u);
  EXPECT_EQ(registry.listeners()[0].webview_label, "tab-1");
}

TEST(EventsTest, APageKeepsAtMostItsShareOfListeners) {
  EventRegistry registry;
  for (std::size_t i = 0; i < MAX_LISTENERS_PER_PAGE; ++i)
    ASSERT_TRUE(registry.listen("e", EventTarget{}, "main", "p1", i));
  auto refused = registry.listen("e", EventTarget{}, "main", "p1", 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "too many event listeners in this page (at most 1024)");
  EXPECT_TRUE(registry.listen("e", EventTarget{}, "main", "p2", 0)) << "another document's own";
  const auto last = registry.listeners()[MAX_LISTENERS_PER_PAGE - 1].id;
  EXPECT_TRUE(registry.unlisten("e", last, "main"));
  EXPECT_TRUE(registry.listen("e", EventTarget{}, "main", "p1", 0)) << "room again";

  // However many listen, one emit writes its payload once.
  auto deliveries = registry.emit("e", EventTarget{}, Json(std::string(1 << 20, 'x')));
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0].listeners.size(), 2 * MAX_LISTENERS_PER_PAGE);
  EXPECT_EQ(deliveries[0].payload.get(), deliveries[1].payload.get());
}

TEST(EventsTest, APageKeepsAtMostItsShareOfListenerBytes) {
  // The page's texts of a listener: its event name and its target's label.
  const std::size_t half = MAX_LISTENER_BYTES_PER_PAGE / 2;
  const std::string refusal =
      "the event listeners of this page would hold more than 1048576 bytes of event names and "
      "target labels";
  EventRegistry registry;
  ASSERT_TRUE(registry.listen(std::string(half, 'e'), EventTarget{}, "main", "p1", 1));
  const EventTarget labelled{EventTarget::Kind::Label, std::string(half - 2, 'l')};
  ASSERT_TRUE(registry.listen("ab", labelled, "main", "p1", 2)) << "exactly the budget";
  for (const auto& [event, target] : {std::pair<std::string, EventTarget>{"a", EventTarget{}},
                                      {"", EventTarget{EventTarget::Kind::Label, "l"}}}) {
    auto over = registry.listen(event, target, "main", "p1", 3);
    ASSERT_FALSE(over) << "one byte more, in the name or in the label";
    EXPECT_EQ(over.error(), refusal);
  }
  EXPECT_TRUE(registry.listen("", EventTarget{}, "main", "p1", 4)) << "an empty name holds nothing";
  EXPECT_TRUE(registry.listen("a", EventTarget{}, "main", "p2", 5)) << "another document's own";

  auto whole = registry.listen(std::string(MAX_LISTENER_BYTES_PER_PAGE + 1, 'e'), EventTarget{},
                               "main", "p3", 6);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), refusal);
  // Ending a listener gives its bytes back.
  EXPECT_TRUE(registry.unlisten("ab", registry.listeners()[1].id, "main"));
  EXPECT_TRUE(registry.listen("ab", labelled, "main", "p1", 7));
}

}  // namespace
}  // namespace halvane
