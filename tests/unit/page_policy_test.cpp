#include "windows_linux_page/page_policy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace corvenda {
namespace {

using Kind = PermissionRequestKind;
using Verdict = PermissionVerdict;

std::optional<Url> frontend_of(const char* text) {
  if (!text) return std::nullopt;
  return halvane::parse_url(text);
}

TEST(PagePolicyTest, DecidePermissionForEveryKindAndPage) {
  const char* const front = "https://a.b.c";
  struct Case {
    const char* frontend;
    std::optional<std::string> page;
    Verdict microphone;
  };
  const Case cases[] = {
      {front, "https://a.b.c/chat", Verdict::Allow},
      {front, "https://a.b.c/", Verdict::Allow},
      {front, "https://x.b.c/chat", Verdict::Allow},  // the application's site
      {front, "blob:https://a.b.c/0d6f", Verdict::Allow},
      {front, "https://a.b.c/api/x", Verdict::Deny},
      {front, "https://a.b.c/api/", Verdict::Deny},
      {front, "https://elsewhere.example/", Verdict::Deny},
      {front, "http://a.b.c/chat", Verdict::Deny},  // another origin, and not https
      {front, "about:blank", Verdict::Deny},
      {front, "not a url", Verdict::Deny},
      {front, std::nullopt, Verdict::Deny},
      {nullptr, "https://a.b.c/chat", Verdict::Deny},
  };
  for (const Case& c : cases) {
    const auto frontend = frontend_of(c.frontend);
    SCOPED_TRACE(c.page.value_or("(no page)"));
    EXPECT_EQ(decide_permission(Kind::Microphone, frontend, c.page), c.microphone);
    // The rest never depends on the page.
    EXPECT_EQ(decide_permission(Kind::Camera, frontend, c.page), Verdict::Deny);
    EXPECT_EQ(decide_permission(Kind::OtherUserMedia, frontend, c.page), Verdict::Deny);
    EXPECT_EQ(decide_permission(Kind::Geolocation, frontend, c.page), Verdict::EngineDefault);
    EXPECT_EQ(decide_permission(Kind::Notification, frontend, c.page), Verdict::EngineDefault);
    EXPECT_EQ(decide_permission(Kind::PointerLock, frontend, c.page), Verdict::EngineDefault);
    EXPECT_EQ(decide_permission(Kind::Other, frontend, c.page), Verdict::Deny);
  }
}

// One engine request becomes one or two questions; the table of outcomes.
TEST(PagePolicyTest, PermissionRequestQuestions) {
  using Request = halvane::PermissionRequest;
  using Type = Request::Type;
  struct Case {
    Request request;
    std::map<Kind, Verdict> answers;
    std::vector<Kind> asked;
    Verdict outcome;
  };
  const Case cases[] = {
      {{Type::UserMedia, true, false},
       {{Kind::Microphone, Verdict::Allow}},
       {Kind::Microphone},
       Verdict::Allow},
      {{Type::UserMedia, true, false},
       {{Kind::Microphone, Verdict::Deny}},
       {Kind::Microphone},
       Verdict::Deny},
      {{Type::UserMedia, true, true},
       {{Kind::Microphone, Verdict::Allow}, {Kind::Camera, Verdict::Deny}},
       {Kind::Microphone, Kind::Camera},
       Verdict::Deny},
      {{Type::UserMedia, true, true},
       {{Kind::Microphone, Verdict::Allow}, {Kind::Camera, Verdict::Allow}},
       {Kind::Microphone, Kind::Camera},
       Verdict::Allow},
      {{Type::UserMedia, true, true},
       {{Kind::Microphone, Verdict::Deny}, {Kind::Camera, Verdict::Allow}},
       {Kind::Microphone},
       Verdict::Deny},
      {{Type::UserMedia, true, true},
       {{Kind::Microphone, Verdict::EngineDefault}, {Kind::Camera, Verdict::Allow}},
       {Kind::Microphone, Kind::Camera},
       Verdict::Allow},
      {{Type::UserMedia, false, true},
       {{Kind::Camera, Verdict::Deny}},
       {Kind::Camera},
       Verdict::Deny},
      {{Type::UserMedia, false, false},
       {{Kind::OtherUserMedia, Verdict::Deny}},
       {Kind::OtherUserMedia},
       Verdict::Deny},
      {{Type::Geolocation},
       {{Kind::Geolocation, Verdict::EngineDefault}},
       {Kind::Geolocation},
       Verdict::EngineDefault},
      {{Type::Notification},
       {{Kind::Notification, Verdict::Allow}},
       {Kind::Notification},
       Verdict::Allow},
      {{Type::PointerLock},
       {{Kind::PointerLock, Verdict::Deny}},
       {Kind::PointerLock},
       Verdict::Deny},
      {{Type::Other}, {{Kind::Other, Verdict::Deny}}, {Kind::Other}, Verdict::Deny},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::vector<Kind> asked;
    Verdict outcome = halvane::answer_permission_request(c.request, [&](Kind kind) {
      asked.push_back(kind);
      return c.answers.at(kind);
    });
    EXPECT_EQ(asked, c.asked) << "case " << i;
    EXPECT_EQ(outcome, c.outcome) << "case " << i;
  }
}

TEST(PagePolicyTest, HistoryNeighboursAndReloads) {
  const Url frontend = *halvane::parse_url("https://a.b.c");
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"https://a.b.c/chat", true},   {"https://a.b.c/", true},
      {"https://a.b.c/api/x", false}, {"https://idp.example/login", false},
      {"not a url", false},           {std::nullopt, false},
  };
  for (const auto& [uri, allowed] : cases) {
    EXPECT_EQ(history_uri_allowed(uri, frontend), allowed) << uri.value_or("(none)");
    EXPECT_EQ(reload_in_place(uri, frontend), allowed) << uri.value_or("(none)");
  }
}

}  // namespace
}  // namespace corvenda
