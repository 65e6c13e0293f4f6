#include "notify_fdo_held/held_notifications.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvenda {
namespace {

using Held = std::vector<HeldNotification>;
constexpr HeldKind Page = HeldKind::PageNotification;
constexpr HeldKind Download = HeldKind::SavedDownload;

HeldNotification page(const char* key, std::uint32_t id) { return {Page, key, id}; }
HeldNotification download(const char* key, std::uint32_t id) { return {Download, key, id}; }

TEST(RememberHeldTest, ReplacesByNewAndReplacedIdOfEitherKind) {
  struct Case {
    const char* what;
    Held before;
    std::uint32_t id, replaced;
    HeldKind kind;
    const char* key;
    Held after;
  };
  const Case cases[] = {
      {"a new id is appended", {page("a", 1)}, 2, 0, Page, "b", {page("a", 1), page("b", 2)}},
      {"replaced 17 comes back as 17",
       {page("x", 3), page("chat.1", 17)},
       17,
       17,
       Page,
       "chat.2",
       {page("x", 3), page("chat.2", 17)}},
      {"replaced 17 comes back as 18",
       {page("chat.1", 17), page("x", 3)},
       18,
       17,
       Page,
       "chat.2",
       {page("x", 3), page("chat.2", 18)}},
      {"a replaced id of 0 matches nothing",
       {page("zero", 0), page("a", 1)},
       2,
       0,
       Page,
       "b",
       {page("zero", 0), page("a", 1), page("b", 2)}},
      {"an id reused by the service drops the download entry too",
       {download("/tmp", 5)},
       5,
       0,
       Page,
       "p",
       {page("p", 5)}},
      {"a saved download",
       {page("a", 1)},
       9,
       0,
       Download,
       "/home/u/Downloads",
       {page("a", 1), download("/home/u/Downloads", 9)}},
  };
  for (const Case& c : cases) {
    Held entries = c.before;
    remember_in(entries, c.id, c.replaced, c.kind, c.key);
    EXPECT_EQ(entries, c.after) << c.what;
  }
}

TEST(RememberHeldTest, HoldsAtMostAHundredAndDropsTheOldest) {
  Held entries;
  for (std::uint32_t id = 1; id <= 250; ++id)
    remember_in(entries, id, 0, Page, "n" + std::to_string(id));
  ASSERT_EQ(entries.size(), MAX_HELD_NOTIFICATIONS);
  EXPECT_EQ(entries.front().id, 151u);
  EXPECT_EQ(entries.back().id, 250u);
  EXPECT_FALSE(find_held_id(entries, 150)) << "a click on a pushed-out notification finds nothing";
  EXPECT_TRUE(find_held_id(entries, 151));
}

TEST(RememberHeldTest, TheSharedRegisterStaysBoundedUnderThreads) {
  std::vector<std::thread> threads;
  const std::uint64_t service = current_notification_service();
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, service] {
      for (std::uint32_t i = 0; i < 500; ++i)
        remember_held_notification(service, t * 1000 + i + 1, 0, Page, "k");
    });
  for (auto& thread : threads) thread.join();
  auto guard = lock_held_notifications();
  EXPECT_EQ(guard.entries().size(), MAX_HELD_NOTIFICATIONS);
  guard.entries().clear();
}

TEST(SentIdTest, IsHeldOnlyForTheOwnerThatGaveItAndClosedOnceTheExitBegan) {
  struct Case {
    const char* what;
    std::uint64_t sent_for;  // the register's owner is 3
    bool closing;
    SentFate fate;
    Held after;
  };
  const Held before = {page("x", 1), page("chat.1", 7)};
  const Case cases[] = {
      {"the current owner's id is held, replacing",
       3,
       false,
       SentFate::held,
       {page("x", 1), page("chat.2", 8)}},
      {"an id of an owner that has gone means nothing", 2, false, SentFate::dropped, before},
      {"nor does it at exit: closing it would close another program's", 2, true, SentFate::dropped,
       before},
      {"after the exit hook the caller closes it", 3, true, SentFate::close, before},
  };
  for (const Case& c : cases) {
    HeldRegister reg{before, 3, c.closing};
    EXPECT_EQ(hold_sent(reg, c.sent_for, 8, 7, Page, "chat.2"), c.fate) << c.what;
    EXPECT_EQ(reg.entries, c.after) << c.what;
  }
}

TEST(SentIdTest, ASendOutlivingItsOwnerReplacesNothingAndNothingGoesOutAtExit) {
  struct Case {
    const char* what;
    std::uint64_t service;  // the register's owner is 3
    bool closing;
    bool goes;
    std::uint64_t service_after;
    std::uint32_t replaces_after;
  };
  const Case cases[] = {
      {"made for the current owner", 3, false, true, 3, 7},
      {"made for one that has gone: 7 is nobody's now", 2, false, true, 3, 0},
      {"the exit has begun", 3, true, false, 3, 7},
  };
  for (const Case& c : cases) {
    HeldRegister reg{{}, 3, c.closing};
    std::uint64_t service = c.service;
    std::uint32_t replaces = 7;
    EXPECT_EQ(aim_at_current_service(reg, service, replaces), c.goes) << c.what;
    EXPECT_EQ(service, c.service_after) << c.what;
    EXPECT_EQ(replaces, c.replaces_after) << c.what;
  }
}

TEST(SentIdTest, AnOwnerGoingAwayTakesItsIdsAndTokenWithoutClosingThem) {
  const std::uint64_t before = current_notification_service();
  ASSERT_EQ(remember_held_notification(before, 5, 0, Page, "chat.1"), SentFate::held);
  store_activation_token(5, "t5");
  forget_notification_service();
  EXPECT_TRUE(lock_held_notifications().entries().empty());
  EXPECT_EQ(current_notification_service(), before + 1);
  EXPECT_EQ(take_activation_token(5), std::nullopt);
  EXPECT_EQ(remember_held_notification(before, 6, 0, Page, "late"), SentFate::dropped);
  EXPECT_TRUE(lock_held_notifications().entries().empty());
}

TEST(TakeHeldTest, ByIdTakesOnlyPageNotificationsKeepingOrder) {
  HeldSplit split =
      take_held_by_id({page("a", 1), download("a", 2), page("b", 3), page("a", 4)}, "a");
  EXPECT_EQ(split.taken, (Held{page("a", 1), page("a", 4)}));
  EXPECT_EQ(split.kept, (Held{download("a", 2), page("b", 3)}));
  EXPECT_EQ(held_notification_ids(split.taken), (std::vector<std::uint32_t>{1, 4}));
}

TEST(TakeHeldTest, ForCloseTakesEverythingOrTheTagsThread) {
  const Held all{page("chat", 1), page("chat.3", 2), page("chatroom.1", 3), download("chat", 4)};
  HeldSplit by_tag = take_held_for_close(all, std::string("chat"));
  EXPECT_EQ(by_tag.taken, (Held{page("chat", 1), page("chat.3", 2)}));
  EXPECT_EQ(by_tag.kept, (Held{page("chatroom.1", 3), download("chat", 4)}));
  HeldSplit everything = take_held_for_close(all, std::nullopt);
  EXPECT_EQ(everything.taken, all);
  EXPECT_TRUE(everything.kept.empty());
}

TEST(HeldReplacementTest, NewestPageEntryOfTheIdOrTheTagThread) {
  const Held held{page("chat.1", 10), page("other.1", 11), page("chat.2", 12),
                  download("chat", 13)};
  EXPECT_EQ(held_replacement_id(held, "chat.5", std::string("chat")), 12u);
  EXPECT_EQ(held_replacement_id(held, "chatroom.1", std::string("chatroom")), 0u);
  EXPECT_EQ(held_replacement_id(held, "other.1", std::nullopt), 11u);
  EXPECT_EQ(held_replacement_id(held, "chat", std::nullopt), 0u) << "a download never";
  EXPECT_EQ(held_replacement_id(held, "x", std::nullopt), 0u);
}

TEST(ForgetHeldTest, ClosedIdLeavesEveryEntryWithIt) {
  Held entries{page("a", 5), download("/d", 5), page("b", 6)};
  forget_held_id(entries, 5);
  EXPECT_EQ(entries, (Held{page("b", 6)}));
}

TEST(ActivationTokenTest, OnlyTheTokenOfTheClickedIdIsUsedAndTheSlotEmpties) {
  store_activation_token(5, "t5");
  EXPECT_EQ(take_activation_token(6), std::nullopt) << "another id's token is discarded";
  EXPECT_EQ(take_activation_token(5), std::nullopt) << "and the slot is empty afterwards";
  store_activation_token(7, "first");
  store_activation_token(7, "second");
  EXPECT_EQ(take_activation_token(7), "second");
  EXPECT_EQ(take_activation_token(7), std::nullopt);
}

}  // namespace
}  // namespace corvenda
