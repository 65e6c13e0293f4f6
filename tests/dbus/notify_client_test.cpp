// The freedesktop notification client against a fake service on the test's private bus: the
// capability question, the Notify parameters, the reply shapes, closing without replies, the
// saved-download notice, and opening a download's folder with the activation token.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

std::string sent_body(FakeNotifications& fake, std::size_t index) {
  auto calls = fake.calls("Notify");
  if (calls.size() <= index) return "<not sent>";
  GVariantPtr body(g_variant_get_child_value(calls[index].body.get(), 4));
  return g_variant_get_string(body.get(), nullptr);
}

TEST(NotifyClientTest, AsksForCapabilitiesUntilOneAnswerIsUsable) {
  FakeNotifications fake;
  struct Step {
    GVariant* capabilities;  // the service's answer this time (null: an error)
    std::string body;        // how "<a & b>" arrives
    std::size_t questions;   // GetCapabilities calls so far
  };
  const Step steps[] = {
      {nullptr, "<a & b>", 1},
      {g_variant_new_parsed("('body-markup',)"), "<a & b>", 2},
      {g_variant_new_parsed("([<'body-markup'>, <1>],)"), "<a & b>", 3},
      {g_variant_new_parsed("()"), "<a & b>", 4},
      {g_variant_new_parsed("(['actions', 'body-markup'], 'extra')"), "&lt;a &amp; b&gt;", 5},
      // Stored once: no further question, whatever the service would say now.
      {g_variant_new_parsed("(@as [],)"), "&lt;a &amp; b&gt;", 5},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    fake.set_capabilities(steps[i].capabilities);
    auto id = send_desktop_notification(request("<t>", "<a & b>"));
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(sent_body(fake, i), steps[i].body) << "step " << i;
    EXPECT_EQ(fake.calls("GetCapabilities").size(), steps[i].questions) << "step " << i;
  }
  auto calls = fake.calls("Notify");
  GVariantPtr summary(g_variant_get_child_value(calls.back().body.get(), 3));
  EXPECT_STREQ(g_variant_get_string(summary.get(), nullptr), "<t>") << "never escaped";
}

TEST(NotifyClientTest, SendsTheExactNotifyParameters) {
  FakeNotifications fake;
  NotificationRequest call =
      request("Call\tfrom\u0085Bob", "line\r\nnext\u00A0x", CATEGORY_CALL_INCOMING);
  call.replaces_id = 17;
  call.suppress_sound = true;
  ASSERT_TRUE(send_desktop_notification(call));
  ASSERT_TRUE(send_desktop_notification(request("t", "", CATEGORY_TRANSFER_COMPLETE)));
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
    auto id = send_desktop_notification(request("t", "b"));
    EXPECT_EQ(id ? "id " + std::to_string(id.value()) : "error " + id.error(), c.outcome);
  }
}

TEST(NotifyClientTest, WithoutAServiceTheBusErrorIsTheAnswer) {
  auto id = send_desktop_notification(request("t", "b"));
  ASSERT_FALSE(id);
  EXPECT_NE(id.error().find("org.freedesktop.Notifications"), std::string::npos) << id.error();
}

TEST(NotifyClientTest, WithoutASessionBusNothingIsSent) {
  // Before anything in this process opened the bus.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", TRUE);
  auto id = send_desktop_notification(request("t", "b"));
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "no session bus");
  close_desktop_notifications({1, 2});  // nothing to do, nothing fails
  download_notice_task(request("Downloaded: a.pdf", ""), "/tmp");
  EXPECT_TRUE(lock_held_notifications().entries().empty());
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
  download_notice_task(notice, "/home/u/Downloads");
  fake.set_notify_reply(nullptr);
  download_notice_task(notice, "/elsewhere");  // a failed send is dropped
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
