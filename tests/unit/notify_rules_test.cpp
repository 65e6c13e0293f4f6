/*
 * Tests the rules behind desktop notifications: cleaning text, choosing urgency and category, a
 * process-wide identity, token checks, a rate limit, truncation, thread tags and a memory of
 * recent message ids. admit_notification and note_message_id_in keep their state in a deque the
 * caller passes in, so each test owns its history. The notification identity, by contrast, is one
 * cell for the whole process. It must be set before new_notification_request can succeed, and it
 * can be set only once.
 */
#include "notify/notify_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "notify_fdo/notification_request.h"

namespace corvenda {
namespace {

using namespace std::chrono_literals;

TEST(CleanNotificationTextTest, ControlsBecomeSpacesAndMarkupIsEscapedOnlyWhenAsked) {
  struct Case {
    std::string text;
    bool escape;
    std::string cleaned;
  };
  // C0 controls, DEL and C1 controls such as U+0085 and U+009F each become one space, and so do
  // tab and \r, while \n stays. The no-break space is kept and an invalid byte becomes U+FFFD.
  // Escaping touches only <, > and &, never quotes.
  const Case cases[] = {
      {"plain", false, "plain"},
      {"a\tb\rc\nd", false, "a b c\nd"},
      {std::string("nul\0end", 7), false, "nul end"},
      {"\x1f\x7f", false, "  "},
      {"next\u0085line", false, "next line"},
      {"c1 \u009f end", false, "c1   end"},
      {"no-break\u00A0space", false, "no-break\u00A0space"},
      {"<b>&amp;</b>", false, "<b>&amp;</b>"},
      {"<b> & \"q\" 'q'", true, "&lt;b&gt; &amp; \"q\" 'q'"},
      {"tab\t<", true, "tab &lt;"},
      {"Привет, 世界 🎉", true, "Привет, 世界 🎉"},
      {"bad \xff byte", false, "bad \uFFFD byte"},
      {"", true, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clean_notification_text(c.text, c.escape), c.cleaned)
        << "text: " << c.text << " escape: " << c.escape;
}

TEST(NotificationUrgencyTest, OnlyAnIncomingCallIsCritical) {
  // Only an exact match of the incoming-call category gives 2. Any other text, even one that
  // starts with it, gives 1.
  EXPECT_EQ(notification_urgency(CATEGORY_CALL_INCOMING), 2);
  EXPECT_EQ(notification_urgency(CATEGORY_IM_RECEIVED), 1);
  EXPECT_EQ(notification_urgency(CATEGORY_TRANSFER_COMPLETE), 1);
  EXPECT_EQ(notification_urgency("call.incoming.x"), 1);
}

TEST(NewNotificationRequestTest, FailsBeforeTheIdentityIsSetAndCarriesItAfterwards) {
  // The identity is a once-cell of the process: this test is its only writer.
  auto early = new_notification_request("t", "b", 0, false, CATEGORY_IM_RECEIVED);
  // The early failure can only be checked if no earlier test in this process set the identity,
  // since the once-cell cannot be reset.
  if (!notification_identity()) {
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), "no notifications before the app's setup");
  }
  set_notification_identity({"Corvenda", "app.corvenda.messenger"});
  // A second set returns false and leaves the first identity in place, as the app_name check below
  // shows.
  EXPECT_FALSE(set_notification_identity({"Other", "other.id"})) << "set once, never changed";
  auto request = new_notification_request("title", "body", 17, true, CATEGORY_CALL_INCOMING);
  ASSERT_TRUE(request);
  EXPECT_EQ(request.value().app_name, "Corvenda");
  EXPECT_EQ(request.value().desktop_entry, "app.corvenda.messenger");
  EXPECT_EQ(request.value().summary, "title");
  EXPECT_EQ(request.value().body, "body");
  // replaces_id and suppress_sound pass through unchanged from the third and fourth arguments.
  EXPECT_EQ(request.value().replaces_id, 17u);
  EXPECT_TRUE(request.value().suppress_sound);
  EXPECT_EQ(request.value().category, "call.incoming");
}

TEST(TokenRuleTest, AcceptsOneToHundredBytesOfTheTokenSet) {
  struct Case {
    std::string text;
    bool token;
  };
  // A token is 1 to 100 bytes of letters, digits, -, _, . and :. One byte more, a space, a quote,
  // a backslash, a semicolon or any non-ASCII byte rejects it.
  const Case cases[] = {
      {"chat:42.0", true},
      {"n-lx2k3-a", true},
      {"A_z-9.:", true},
      {std::string(100, 'a'), true},
      {std::string(101, 'a'), false},
      {"", false},
      {"with space", false},
      {"caf\u00e9", false},
      {"quote\"", false},
      {"back\\slash", false},
      {"semi;colon", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_token(c.text), c.token) << c.text;
  // has_non_token_char only looks for a foreign byte, so the empty and over-long cases are left to
  // the length check in is_token.
  EXPECT_FALSE(has_non_token_char("")) << "an empty text holds no other byte";
  EXPECT_TRUE(has_non_token_char("a b"));
}

TEST(AdmitNotificationTest, AdmitsTwentyWithinTenSecondsOverAMovingClock) {
  const NotifyInstant t0{};
  std::deque<NotifyInstant> admitted;
  // Twenty admissions 100 ms apart, from t0 to t0+1.9 s, fill the window.
  for (int i = 0; i < 20; ++i)
    EXPECT_TRUE(admit_notification(admitted, t0 + i * 100ms)) << "admission " << i + 1;
  EXPECT_FALSE(admit_notification(admitted, t0 + 2s)) << "the 21st within 10 s";
  // At 9.999 s the oldest entry, t0, is still inside the ten seconds, so the limit holds.
  EXPECT_FALSE(admit_notification(admitted, t0 + 9999ms)) << "the oldest is 9.999 s old";
  EXPECT_EQ(admitted.size(), 20u) << "a refusal records nothing";
  // At 10 s the oldest (t0) stops counting; the second (t0 + 100 ms) is only 9.9 s old.
  EXPECT_TRUE(admit_notification(admitted, t0 + 10s));
  // After the admission at 10 s, the oldest entry is t0+100 ms, which is 9.95 s old at 10.05 s, so
  // the queue is full again.
  EXPECT_FALSE(admit_notification(admitted, t0 + 10s + 50ms));
  EXPECT_TRUE(admit_notification(admitted, t0 + 10s + 100ms));
  // Long after, everything has aged out.
  EXPECT_TRUE(admit_notification(admitted, t0 + 60s));
  // At 60 s every earlier entry is more than ten seconds old and is dropped, leaving only the new
  // admission.
  EXPECT_EQ(admitted.size(), 1u);
}

TEST(AdmitNotificationTest, AClockThatGoesBackStopsTheAgeing) {
  const NotifyInstant t0 = NotifyInstant{} + 100s;
  std::deque<NotifyInstant> admitted(20, t0);
  // With now 50 s before every entry, nothing ages out, so the full queue refuses and keeps its 20
  // entries.
  EXPECT_FALSE(admit_notification(admitted, t0 - 50s));
  EXPECT_EQ(admitted.size(), 20u);
}

TEST(TruncateCharsTest, CutsByScalarValues) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string cut;
  };
  // n counts code points, not bytes: two of héllo keep the two-byte é whole, and each four-byte
  // emoji is one unit. TITLE_MAX_CHARS is 256 here.
  const Case cases[] = {
      {"hello", 3, "hel"},
      {"hello", 5, "hello"},
      {"hello", 9, "hello"},
      {"héllo", 2, "hé"},
      {"日本語テキスト", 3, "日本語"},
      {"🎉🎉🎉", 2, "🎉🎉"},
      {"abc", 0, ""},
      {std::string(300, 'x'), TITLE_MAX_CHARS, std::string(256, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(truncate_chars(c.text, c.n), c.cut) << c.text;
}

TEST(InTagThreadTest, TheTagItselfOrTheTagFollowedByADot) {
  struct Case {
    const char* key;
    const char* tag;
    bool in;
  };
  // A key is in a tag's thread when it equals the tag or starts with the tag and a dot. A colon
  // does not separate, so chat:42.0 is outside chat but inside chat:42.
  const Case cases[] = {
      {"chat", "chat", true},        {"chat.3", "chat", true},     {"chat.3.1", "chat", true},
      {"chatroom.1", "chat", false}, {"chat:42.0", "chat", false}, {"cha", "chat", false},
      {"chat.", "chat", true},       {"x.chat.1", "chat", false},  {"chat:42.0", "chat:42", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(in_tag_thread(c.key, c.tag), c.in) << c.key << " / " << c.tag;
}

TEST(NotificationCategoryTest, CallIdsAreIncomingCalls) {
  EXPECT_EQ(notification_category("call-1"), "call.incoming");
  // Any id starting with the lowercase prefix call- is a call, even with nothing after the dash.
  EXPECT_EQ(notification_category("call-"), "call.incoming");
  EXPECT_EQ(notification_category("call"), "im.received");
  EXPECT_EQ(notification_category("Call-1"), "im.received");
  EXPECT_EQ(notification_category("chat.1"), "im.received");
}

TEST(NoteMessageIdTest, RemembersTwoHundredIdsOldestFirst) {
  std::deque<std::string> recent;
  EXPECT_TRUE(note_message_id_in(recent, "123"));
  EXPECT_FALSE(note_message_id_in(recent, "123"));
  EXPECT_TRUE(note_message_id_in(recent, "")) << "an empty text is recorded like digits";
  EXPECT_FALSE(note_message_id_in(recent, ""));
  // Two hundred new ids keep the deque at RECENT_MESSAGE_IDS_MAX and push out the oldest, so 123
  // and the empty id are forgotten.
  for (int i = 0; i < 200; ++i) note_message_id_in(recent, "m" + std::to_string(i));
  EXPECT_EQ(recent.size(), RECENT_MESSAGE_IDS_MAX);
  EXPECT_TRUE(note_message_id_in(recent, "123")) << "pushed out by 200 others, shown again";
  // The empty string counts as all digits because it holds no other byte.
  EXPECT_TRUE(all_ascii_digits(""));
  EXPECT_TRUE(all_ascii_digits("0123"));
  EXPECT_FALSE(all_ascii_digits("12a"));
}

}  // namespace
}  // namespace corvenda
