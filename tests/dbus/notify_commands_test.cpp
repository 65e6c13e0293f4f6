// The notification commands with a fake notification service: who may show, message ids,
// the rate limit, replacement, and what closing and clearing take from the held register.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "dbus/fake_notifications.h"
#include "notify/notify.h"
#include "notify/notify_rules.h"
#include "notify_fdo_held/held_notifications.h"

namespace corvenda {
namespace {

using Json = nlohmann::json;
using halvane::GVariantPtr;
using test::FakeNotifications;

// Fixture for the notification commands. SetUp fixes the notification identity, empties the held
// register and resets the push state's slot, so the exact register contents and seen ids compared
// below start from nothing in each test.
class NotifyCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_notification_identity({"Corvenda", "app.corvenda.messenger"});
    lock_held_notifications().entries().clear();
    lock_push_state().slot().reset();
  }

  // The answer as the page sees it: the reply's JSON or "error: " and the text.
  static std::string answer(DispatchOutcome outcome) {
    // Only a reply is dumped as JSON, so a null reply reads "null" and a string keeps its quotes,
    // as in "\"granted\"". Every other kind reads as "error: " and its text.
    return outcome.kind == DispatchOutcome::Kind::reply ? outcome.reply.dump()
                                                        : "error: " + outcome.error;
  }
  // notify_show's answer, which comes from the sender's thread once the service has replied.
  static std::string show(Json args, const std::string& label = "main") {
    // The callback copies this shared pointer, so the slot stays alive for as long as the callback
    // holds it, even if show has already returned.
    auto answered = std::make_shared<std::pair<std::mutex, std::optional<std::string>>>();
    notify_show(CommandCall{"notify_show", std::move(args), label},
                [answered](DispatchOutcome outcome) {
                  std::lock_guard lock(answered->first);
                  answered->second = answer(std::move(outcome));
                });
    // Each read takes the mutex, since the callback writes the optional from the sender's thread.
    auto text = [&] {
      std::lock_guard lock(answered->first);
      return answered->second;
    };
    // If run_until returns before an answer arrives, show yields "<no answer>" and the comparison
    // fails.
    halvane::test::run_until([&] { return text().has_value(); });
    return text().value_or("<no answer>");
  }
  // The title is the id and the body is empty. A null message or tag means the notification has no
  // message id or no tag.
  static Json note(const std::string& id, Json message = nullptr, Json tag = nullptr) {
    return {{"id", id},   {"title", id},     {"body", ""},
            {"tag", tag}, {"silent", false}, {"message", message}};
  }
  static bool message_seen(const std::string& message) {
    auto guard = lock_push_state();
    const auto& recent = guard.state().recent_message_ids;
    return std::find(recent.begin(), recent.end(), message) != recent.end();
  }
  // Copies the entries while the register's lock is held for this statement.
  std::vector<HeldNotification> held() { return lock_held_notifications().entries(); }

  // Records the calls made to the fake service and supplies Notify's reply.
  FakeNotifications fake_;
};

TEST_F(NotifyCommandsTest, OnlyTheMainPageWithATokenIdShowsAnything) {
  EXPECT_EQ(show(note("chat.1"), "window-channel-1"), "error: not this page's");
  EXPECT_EQ(show(note("with space")), "error: not this page's");
  EXPECT_EQ(show(Json{{"id", 5}}, "view-1"),
            "error: invalid args `id` for command `notify_show`: invalid type: integer `5`, "
            "expected a string")
      << "decoding comes first, whoever calls";
  // The bad tag is dropped and the notification is still sent. That makes it the single Notify
  // call counted next, because the three shows above were refused before any send.
  EXPECT_EQ(show(note("chat.1", "12", "bad tag")), "null") << "a bad tag is dropped, no error";
  EXPECT_EQ(fake_.calls("Notify").size(), 1u);
  EXPECT_EQ(
      answer(notify_permission(CommandCall{"notify_permission", {{"request", true}}, "main"})),
      "\"granted\"");
  EXPECT_EQ(answer(notify_permission(CommandCall{"notify_permission", {{"request", false}}, "x"})),
            "\"denied\"");
}

TEST_F(NotifyCommandsTest, ANotificationNotShownLeavesItsMessageIdUnseen) {
  // With a null reply the fake fails Notify, which produces the error text checked below.
  fake_.set_notify_reply(nullptr);
  EXPECT_EQ(show(note("a", "100")), "error: GDBus.Error:org.example.Broken: it broke");
  EXPECT_FALSE(message_seen("100")) << "the send failed";
  fake_.set_notify_reply(g_variant_new("(u)", 1u));
  EXPECT_EQ(show(note("a", "100")), "null");
  EXPECT_TRUE(message_seen("100"));
  // The id is different but message 100 has been seen, so the show answers null with no second
  // Notify.
  EXPECT_EQ(show(note("b", "100")), "null");
  EXPECT_EQ(fake_.calls("Notify").size(), 2u) << "the repeat is answered but not shown";

  // Fill the rate window (two admissions so far), then one over it.
  for (int i = 0; i < 18; ++i) ASSERT_EQ(show(note("n" + std::to_string(i))), "null");
  EXPECT_EQ(show(note("over", "200")), "error: too many notifications");
  EXPECT_FALSE(message_seen("200")) << "a refused notification may come again later";
  EXPECT_EQ(show(note("over", "100")), "null") << "a seen id is answered before the limit";
}

TEST_F(NotifyCommandsTest, ReplacesTheTagsThreadAndKeepsTheRegisterConsistent) {
  // Each reply() queues the next id, so the four shows get ids 10, 11, 12 and 13.
  int next = 10;
  auto reply = [&] { fake_.set_notify_reply(g_variant_new("(u)", std::uint32_t(next++))); };
  reply();
  ASSERT_EQ(show(note("chat.1", nullptr, "chat")), "null");  // 10
  reply();
  ASSERT_EQ(show(note("chatroom.2", nullptr, "chatroom")), "null");  // 11
  reply();
  ASSERT_EQ(show(note("chat.3", nullptr, "chat")), "null");  // 12, replacing 10
  reply();
  ASSERT_EQ(show(note("chatroom.2")), "null");  // 13, replacing 11 by its id alone
  EXPECT_EQ(fake_.replaces_ids(), (std::vector<std::uint32_t>{0, 0, 10, 11}));
  // Each key keeps one entry, holding the newest id. Ids 10 and 11 leave the register when they
  // are replaced.
  EXPECT_EQ(held(),
            (std::vector<HeldNotification>{{HeldKind::PageNotification, "chat.3", 12},
                                           {HeldKind::PageNotification, "chatroom.2", 13}}));
}

TEST_F(NotifyCommandsTest, CloseAndClearTakeWhatTheyShould) {
  // Four entries with ids 1 to 4. Two share the key chat.1 but differ in kind, and chatroom.1
  // begins with the tag chat.
  const std::uint64_t service = current_notification_service();
  remember_held_notification(service, 1, 0, HeldKind::PageNotification, "chat.1");
  remember_held_notification(service, 2, 0, HeldKind::SavedDownload, "chat.1");
  remember_held_notification(service, 3, 0, HeldKind::PageNotification, "chatroom.1");
  remember_held_notification(service, 4, 0, HeldKind::PageNotification, "chat");
  // The command's answer comes back at once. The close requests reach the fake later, which is why
  // run_until waits on closed().
  auto call = [](const char* name, Json args, const char* label = "main") {
    return answer((name == std::string("notify_close") ? notify_close : notify_clear)(
        CommandCall{name, std::move(args), label}));
  };
  auto closed = [&] { return fake_.closed_ids(); };

  // A close from view-1 and a close of an unknown id both answer null and close nothing. Only
  // main's close of chat.1 takes entry 1.
  EXPECT_EQ(call("notify_close", {{"id", "chat.1"}}, "view-1"), "null");
  EXPECT_EQ(call("notify_close", {{"id", "unknown"}}), "null");
  EXPECT_EQ(call("notify_close", {{"id", "chat.1"}}), "null");
  ASSERT_TRUE(halvane::test::run_until([&] { return closed().size() == 1; }));
  EXPECT_EQ(closed(), (std::vector<std::uint32_t>{1})) << "the download keyed alike stays";

  // The bad tag clears nothing and gives no error.
  EXPECT_EQ(call("notify_clear", {{"tag", "bad tag"}}), "null");
  EXPECT_EQ(call("notify_clear", {{"tag", "chat"}}), "null");
  ASSERT_TRUE(halvane::test::run_until([&] { return closed().size() == 2; }));
  EXPECT_EQ(closed().back(), 4u) << "chat, not chatroom.1 nor the download";

  // A clear from view-1 leaves entries 2 and 3 in the register.
  EXPECT_EQ(call("notify_clear", Json::object(), "view-1"), "null");
  EXPECT_EQ(held().size(), 2u);
  // Main's clear with no tag closes the remaining entries in register order and empties the
  // register.
  EXPECT_EQ(call("notify_clear", Json::object()), "null");
  ASSERT_TRUE(halvane::test::run_until([&] { return closed().size() == 4; }));
  EXPECT_EQ(closed(), (std::vector<std::uint32_t>{1, 4, 2, 3})) << "downloads too, in order";
  EXPECT_TRUE(held().empty());
}

}  // namespace
}  // namespace corvenda
