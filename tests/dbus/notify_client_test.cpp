// The freedesktop notification client against a fake service on the test's private bus: the
// capability question, the Notify parameters, the reply shapes, closing without replies, the
// saved-download notice, and opening a download's folder with the activation token.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "dbus/bus_support.h"
#include "dbus/fake_notifications.h"
#include "notify_fdo/notify_fdo.h"
#include "notify_fdo_held/held_notifications.h"
#include "notify_fdo_held/notify_plugin.h"

namespace corvenda {
namespace {

using halvane::GVariantPtr;
using halvane::Ref;
using namespace std::chrono_literals;
using test::FakeNotifications;

NotificationRequest request(std::string summary, std::string body,
                            std::string_view category = CATEGORY_IM_RECEIVED) {
  set_notification_identity({"Corvenda", "app.corvenda.messenger"});
  auto made = new_notification_request(std::move(summary), std::move(body), 0, false, category);
  EXPECT_TRUE(made);
  return made.value();
}

// A send's outcome, filled in on the sender's thread.
class Outcome {
 public:
  SendDone done() {
    return [this](halvane::Result<std::uint32_t> outcome) {
      std::lock_guard lock(mutex_);
      text_ = outcome ? "id " + std::to_string(outcome.value()) : "error " + outcome.error();
    };
  }
  // The outcome once there is one ("<none>" at the deadline).
  std::string wait() {
    halvane::test::run_until([&] { return !peek().empty(); });
    return peek().empty() ? "<none>" : peek();
  }
  std::string peek() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

void start(NotificationRequest sent, Outcome& outcome, std::string key = "k") {
  const std::uint64_t service = current_notification_service();
  send_desktop_notification(
      {std::move(sent), service, HeldKind::PageNotification, std::move(key), outcome.done()});
}

// Sends and waits for the outcome: "id N" or "error TEXT".
std::string send(NotificationRequest sent) {
  Outcome outcome;
  start(std::move(sent), outcome);
  return outcome.wait();
}

std::string sent_body(FakeNotifications& fake, std::size_t index) {
  auto calls = fake.calls("Notify");
  if (calls.size() <= index) return "<not sent>";
  GVariantPtr body(g_variant_get_child_value(calls[index].body.get(), 4));
  return g_variant_get_string(body.get(), nullptr);
}

TEST(NotifyClientTest, AsksEachOwnerForCapabilitiesUntilOneAnswerIsUsable) {
  FakeNotifications fake;
  const std::string escaped = "&lt;a &amp; b&gt;";
  struct Step {
    GVariant* capabilities;  // the service's answer this time (null: an error)
    bool owner_changed;      // the service's owner went away before this send
    std::string body;        // how "<a & b>" arrives
    std::size_t questions;   // GetCapabilities calls so far
  };
  const Step steps[] = {
      // Unknown: escaped as for a service that reads markup, and asked again next time.
      {nullptr, false, escaped, 1},
      {g_variant_new_parsed("('body-markup',)"), false, escaped, 2},
      {g_variant_new_parsed("([<'body-markup'>, <1>],)"), false, escaped, 3},
      {g_variant_new_parsed("()"), false, escaped, 4},
      {g_variant_new_parsed("(['actions', 'body'], 'extra')"), false, "<a & b>", 5},
      // Stored once: no further question, whatever the service would say now.
      {g_variant_new_parsed("(['body-markup'],)"), false, "<a & b>", 5},
      // A new owner is asked again, and its answer holds from then on.
      {g_variant_new_parsed("(['body-markup'],)"), true, escaped, 6},
      {g_variant_new_parsed("(@as [],)"), false, escaped, 6},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    fake.set_capabilities(steps[i].capabilities);
    if (steps[i].owner_changed) forget_notification_service();
    ASSERT_EQ(send(request("<t>", "<a & b>")), "id 7") << "step " << i;
    EXPECT_EQ(sent_body(fake, i), steps[i].body) << "step " << i;
    EXPECT_EQ(fake.calls("GetCapabilities").size(), steps[i].questions) << "step " << i;
  }
  auto calls = fake.calls("Notify");
  GVariantPtr summary(g_variant_get_child_value(calls.back().body.get(), 3));
  EXPECT_STREQ(g_variant_get_string(summary.get(), nullptr), "<t>") << "never escaped";
}

TEST(NotifyClientTest, SendsWaitForOneQuestionAndAnOldOwnersAnswerCountsForNothing) {
  FakeNotifications fake;
  fake.set_capabilities(g_variant_new_parsed("(['body'],)"));  // plain text
  fake.hold("GetCapabilities");
  Outcome first, second, third;
  NotificationRequest replacing = request("t", "<1>");
  replacing.replaces_id = 5;
  start(std::move(replacing), first);
  start(request("t", "<2>"), second);
  ASSERT_TRUE(halvane::test::run_until([&] { return fake.calls("GetCapabilities").size() == 1; }));
  // The owner goes away while the question is unanswered: the next send asks the new one.
  forget_notification_service();
  start(request("t", "<3>"), third);
  ASSERT_TRUE(halvane::test::run_until([&] { return fake.calls("GetCapabilities").size() == 2; }));
  EXPECT_TRUE(fake.calls("Notify").empty()) << "no send goes out before its answer";

  // The gone owner answers that it reads markup, the new one that it shows plain text.
  fake.answer_held("GetCapabilities", [](std::size_t i) {
    return g_variant_new_parsed(i == 0 ? "(['body', 'body-markup'],)" : "(['body'],)");
  });
  EXPECT_EQ(first.wait(), "id 7");
  EXPECT_EQ(second.wait(), "id 7");
  EXPECT_EQ(third.wait(), "id 7");
  std::vector<std::string> bodies;
  for (std::size_t i = 0; i < 3; ++i) bodies.push_back(sent_body(fake, i));
  std::sort(bodies.begin(), bodies.end());
  // Every send went to the new owner with its answer; the gone owner's counted for nothing.
  // The first one's 5 was the old owner's id: it replaces nothing now.
  EXPECT_EQ(bodies, (std::vector<std::string>{"<1>", "<2>", "<3>"}));
  EXPECT_EQ(fake.replaces_ids(), (std::vector<std::uint32_t>{0, 0, 0}));
}

TEST(NotifyClientTest, SendsTheExactNotifyParameters) {
  FakeNotifications fake;
  NotificationRequest call =
      request("Call\tfrom\u0085Bob", "line\r\nnext\u00A0x", CATEGORY_CALL_INCOMING);
  call.replaces_id = 17;
  call.suppress_sound = true;
  ASSERT_EQ(send(call), "id 7");
  ASSERT_EQ(send(request("t", "", CATEGORY_TRANSFER_COMPLETE)), "id 7");
  auto calls = fake.calls("Notify");
  ASSERT_EQ(calls.size(), 2u);
  const std::string expected_hints[] = {
      "{'desktop-entry': <'app.corvenda.messenger'>, 'category': <'call.incoming'>, "
      "'urgency': <byte 0x02>, 'suppress-sound': <true>}",
      "{'desktop-entry': <'app.corvenda.messenger'>, 'category': <'transfer.complete'>, "
      "'urgency': <byte 0x01>, 'suppress-sound': <false>}"};
  EXPECT_STREQ(g_variant_get_type_string(calls[0].body.get()), "(susssasa{sv}i)");
  halvane::GCharPtr first(g_variant_print(calls[0].body.get(), TRUE));
  EXPECT_EQ(
      std::string(first.get()),
      "('Corvenda', uint32 17, '', 'Call from Bob', 'line \\nnext\u00a0x', ['default', ''], " +
          expected_hints[0] + ", -1)");
  GVariantPtr hints(g_variant_get_child_value(calls[1].body.get(), 6));
  halvane::GCharPtr second(g_variant_print(hints.get(), TRUE));
  EXPECT_EQ(std::string(second.get()), expected_hints[1]);
}

TEST(NotifyClientTest, TakesTheDesktopIdOnlyFromAU32Reply) {
  FakeNotifications fake;
  struct Case {
    GVariant* reply;  // null: an error reply
    std::string outcome;
  };
  const Case cases[] = {
      {g_variant_new("(u)", 7u), "id 7"},
      {g_variant_new("(u)", 0u), "id 0"},
      {g_variant_new("(us)", 9u, "extra"), "id 9"},
      {g_variant_new_parsed("()"), "error no notification's number"},
      {g_variant_new_parsed("('7',)"), "error no notification's number"},
      {g_variant_new_parsed("(int32 7,)"), "error no notification's number"},
      {nullptr, "error GDBus.Error:org.example.Broken: it broke"},
  };
  for (const Case& c : cases) {
    fake.set_notify_reply(c.reply);
    EXPECT_EQ(send(request("t", "b")), c.outcome);
  }
}

TEST(NotifyClientTest, WithoutAServiceTheBusErrorIsTheAnswer) {
  const std::string outcome = send(request("t", "b"));
  EXPECT_NE(outcome.find("error "), std::string::npos) << outcome;
  EXPECT_NE(outcome.find("org.freedesktop.Notifications"), std::string::npos) << outcome;
}

TEST(NotifyClientTest, WithoutASessionBusNothingIsSent) {
  // Before anything in this process opened the bus.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", TRUE);
  EXPECT_EQ(send(request("t", "b")), "error no session bus");
  close_desktop_notifications({1, 2});  // nothing to do, nothing fails
  send_download_notice(request("Downloaded: a.pdf", ""), "/tmp");
  EXPECT_TRUE(wait_for_notification_sends(20s));
  EXPECT_TRUE(lock_held_notifications().entries().empty());
}

TEST(NotifyClientTest, HungSendsHoldNothingElseBackAndTheirNumberIsBounded) {
  FakeNotifications fake;
  fake.hold("Notify");
  std::vector<std::unique_ptr<Outcome>> hung;
  auto start_hung = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      hung.push_back(std::make_unique<Outcome>());
      start(request("hung", ""), *hung.back());
    }
  };
  start_hung(20);
  ASSERT_TRUE(halvane::test::run_until([&] { return fake.calls("Notify").size() == 20; }))
      << "every send reaches the service at once, none waits for another";

  // The service answers what comes now: a new notification is shown while those 20 hang.
  fake.stop_holding("Notify");
  fake.set_notify_reply(g_variant_new("(u)", 30u));
  EXPECT_EQ(send(request("healthy", "")), "id 30");
  fake.answer_held("Notify", [](std::size_t i) { return g_variant_new("(u)", 1u + i); });
  ASSERT_TRUE(wait_for_notification_sends(20s));

  // Up to NOTIFY_SENDS_MAX wait for a service that hangs; one more is refused on the spot.
  fake.hold("Notify");
  hung.clear();
  start_hung(NOTIFY_SENDS_MAX);
  Outcome refused;
  start(request("one too many", ""), refused);
  EXPECT_EQ(refused.peek(), "error too many notifications");
  fake.answer_held("Notify", [](std::size_t i) { return g_variant_new("(u)", 100u + i); });
  ASSERT_TRUE(wait_for_notification_sends(20s));
  EXPECT_EQ(send(request("room again", "")), "id 30");
}

TEST(NotifyClientTest, AtExitAReplyThatComesLateIsClosedAndNothingNewGoesOut) {
  FakeNotifications fake;
  // A send made for an owner that goes away before it is answered: that id is nobody's.
  fake.hold("Notify");
  Outcome stale, late;
  start(request("stale", ""), stale, "stale.1");
  ASSERT_TRUE(halvane::test::run_until([&] { return fake.calls("Notify").size() == 1; }));
  forget_notification_service();
  fake.stop_holding("Notify");
  fake.set_notify_reply(g_variant_new("(u)", 1u));
  ASSERT_EQ(send(request("shown", "")), "id 1");
  fake.hold("Notify");
  start(request("late", ""), late, "late.1");
  ASSERT_TRUE(halvane::test::run_until([&] { return fake.calls("Notify").size() == 3; }));

  close_held_notifications_at_exit();
  ASSERT_TRUE(halvane::test::run_until([&] { return fake.closed_ids().size() == 1; }));
  fake.answer_held("Notify", [](std::size_t i) { return g_variant_new("(u)", 2u + i); });
  EXPECT_EQ(stale.wait(), "id 2");
  EXPECT_EQ(late.wait(), "id 3");
  ASSERT_TRUE(wait_for_notification_sends(20s));
  // Closed by the sender before the send ended; the message may still be on its way.
  ASSERT_TRUE(halvane::test::run_until([&] { return fake.closed_ids().size() >= 2; }));
  EXPECT_EQ(fake.closed_ids(), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_TRUE(lock_held_notifications().entries().empty());

  EXPECT_EQ(send(request("after", "")), "error no notifications after the app's exit");
  EXPECT_EQ(fake.calls("Notify").size(), 3u);
  // Nor is a new owner asked for its capabilities, an answer the exit would wait on for nothing.
  forget_notification_service();
  const std::size_t questions = fake.calls("GetCapabilities").size();
  EXPECT_EQ(send(request("after a restart", "")), "error no notifications after the app's exit");
  EXPECT_EQ(fake.calls("GetCapabilities").size(), questions);
}

TEST(NotifyClientTest, AtExitSendsWaitingOnAHungServiceEndWithoutWaitingForIt) {
  FakeNotifications fake;
  fake.hold("GetCapabilities");
  Outcome waiting;
  start(request("waiting", ""), waiting);
  ASSERT_TRUE(halvane::test::run_until([&] { return fake.calls("GetCapabilities").size() == 1; }));
  close_held_notifications_at_exit();
  // The exit's own wait, shorter than the question's time-out: the send does not wait for it.
  static_assert(NOTIFY_EXIT_WAIT.count() < NOTIFY_DBUS_TIMEOUT);
  EXPECT_TRUE(wait_for_notification_sends(NOTIFY_EXIT_WAIT));
  EXPECT_EQ(waiting.peek(), "error no notifications after the app's exit");
  EXPECT_TRUE(fake.calls("Notify").empty());
}

TEST(NotifyClientTest, ClosesWithOneMessagePerIdExpectingNoReply) {
  FakeNotifications fake;
  close_desktop_notifications({});
  close_desktop_notifications({4, 5, 6});
  ASSERT_TRUE(
      halvane::test::run_until([&] { return fake.calls("CloseNotification").size() == 3; }));
  std::vector<std::string> sent;
  for (const auto& call : fake.calls("CloseNotification")) {
    halvane::GCharPtr text(g_variant_print(call.body.get(), TRUE));
    sent.push_back(text.get());
    EXPECT_TRUE(call.no_reply_expected);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"(uint32 4,)", "(uint32 5,)", "(uint32 6,)"}));
}

TEST(NotifyClientTest, SavedDownloadNoticeIsHeldWhenShown) {
  FakeNotifications fake;
  fake.set_notify_reply(g_variant_new("(u)", 9u));
  NotificationRequest notice = request("Downloaded: report.pdf", "", CATEGORY_TRANSFER_COMPLETE);
  notice.suppress_sound = true;
  send_download_notice(notice, "/home/u/Downloads");
  ASSERT_TRUE(wait_for_notification_sends(20s));
  fake.set_notify_reply(nullptr);
  send_download_notice(notice, "/elsewhere");  // a failed send is dropped
  ASSERT_TRUE(wait_for_notification_sends(20s));
  auto guard = lock_held_notifications();
  EXPECT_EQ(guard.entries(),
            (std::vector<HeldNotification>{{HeldKind::SavedDownload, "/home/u/Downloads", 9}}));
}

TEST(NotifyClientTest, OpensTheDownloadFolderWithTheTokenInTheProgramsEnvironmentOnly) {
  // A default application for folders that writes what it was given next to the folder.
  const std::string data = g_getenv("XDG_DATA_HOME"), config = g_getenv("XDG_CONFIG_HOME");
  const std::string folder = data + "/Downloads", out = data + "/opened.txt";
  g_mkdir_with_parents((data + "/applications").c_str(), 0700);
  g_mkdir_with_parents(folder.c_str(), 0700);
  g_mkdir_with_parents(config.c_str(), 0700);
  const std::string script = data + "/open-folder.sh";
  std::ofstream(script) << "#!/bin/sh\n{ echo \"uri=$1\"; env; } > \"" << out << ".part\"\n"
                        << "mv \"" << out << ".part\" \"" << out << "\"\n";
  chmod(script.c_str(), 0700);
  std::ofstream(data + "/applications/test-files.desktop")
      << "[Desktop Entry]\nType=Application\nName=Files\nExec=" << script
      << " %u\nMimeType=inode/directory;\n";
  std::ofstream(config + "/mimeapps.list")
      << "[Default Applications]\ninode/directory=test-files.desktop\n";

  open_saved_download_folder(folder, std::string("token-42"));
  ASSERT_TRUE(halvane::test::run_until([&] {
    return g_file_test(out.c_str(), G_FILE_TEST_EXISTS);
  })) << "the folder was not opened";
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  // GIO hands a local folder over as its path.
  EXPECT_NE(text.str().find("uri=" + folder + "\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("\nXDG_ACTIVATION_TOKEN=token-42\n"), std::string::npos);
  EXPECT_NE(text.str().find("\nDESKTOP_STARTUP_ID=token-42\n"), std::string::npos);
  EXPECT_EQ(g_getenv("XDG_ACTIVATION_TOKEN"), nullptr) << "the shell's own environment";
  EXPECT_EQ(g_getenv("DESKTOP_STARTUP_ID"), nullptr);

  std::remove(out.c_str());
  open_saved_download_folder(folder, std::nullopt);
  ASSERT_TRUE(
      halvane::test::run_until([&] { return g_file_test(out.c_str(), G_FILE_TEST_EXISTS); }));
  std::ifstream again(out);
  std::stringstream plain;
  plain << again.rdbuf();
  EXPECT_EQ(plain.str().find("XDG_ACTIVATION_TOKEN="), std::string::npos) << plain.str();
}

}  // namespace
}  // namespace corvenda
