/*
 * Checks key_shortcut, which maps a GDK keyval and modifier state to a Shortcut and takes a
 * callable that yields the keymap entries of the pressed key's keycode. The cases show which
 * modifiers must match exactly and which, such as Num Lock and Caps Lock, are ignored. They also
 * show how a non-Latin layout falls back to the Latin letter on the same physical key.
 */
#include "windows_linux_page/shortcuts.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <vector>

namespace corvenda {
namespace {

// Short names for the GDK modifier masks, combined with | to build each case's state.
constexpr unsigned CTRL = GDK_CONTROL_MASK, SHIFT = GDK_SHIFT_MASK, ALT = GDK_MOD1_MASK;

TEST(ShortcutsTest, KeyEvents) {
  struct Case {
    const char* what;
    unsigned keyval;
    unsigned state;
    std::vector<unsigned> keycode_keyvals;  // the keymap's entries for the key's keycode
    Shortcut expected;
  };
  // The physical W key under a Russian layout: the keyval is Cyrillic, the Latin letter is
  // among the keymap entries of the same keycode.
  const std::vector<unsigned> key_w = {GDK_KEY_Cyrillic_tse, GDK_KEY_Cyrillic_TSE, GDK_KEY_w,
                                       GDK_KEY_W};
  const std::vector<unsigned> key_r = {GDK_KEY_Cyrillic_ka, GDK_KEY_Cyrillic_KA, GDK_KEY_r,
                                       GDK_KEY_R};
  const std::vector<unsigned> key_q = {GDK_KEY_Cyrillic_shorti, GDK_KEY_Cyrillic_SHORTI, GDK_KEY_q,
                                       GDK_KEY_Q};
  // These are the keymap entries of a digit key. No Latin letter is among them, so Ctrl+1 gives no
  // shortcut.
  const std::vector<unsigned> key_1 = {GDK_KEY_1, GDK_KEY_exclam, GDK_KEY_1, GDK_KEY_exclam};
  // Each row states one rule by example. F5 reloads under every modifier mix tried, and Alt+arrow
  // needs Alt alone. The letter shortcuts need Ctrl, ignore Shift and Caps Lock, and fail once
  // Alt, Super or Mod4 is added.
  const Case cases[] = {
      {"F5", GDK_KEY_F5, 0, {}, Shortcut::Reload},
      {"Shift+F5", GDK_KEY_F5, SHIFT, {}, Shortcut::Reload},
      {"Ctrl+F5", GDK_KEY_F5, CTRL, {}, Shortcut::Reload},
      {"Ctrl+Alt+F5", GDK_KEY_F5, CTRL | ALT, {}, Shortcut::Reload},
      {"Alt+Left", GDK_KEY_Left, ALT, {}, Shortcut::HistoryBack},
      {"Alt+Right", GDK_KEY_Right, ALT, {}, Shortcut::HistoryForward},
      {"Alt+Left, Num Lock on", GDK_KEY_Left, ALT | GDK_MOD2_MASK, {}, Shortcut::HistoryBack},
      {"Alt+Shift+Left", GDK_KEY_Left, ALT | SHIFT, {}, Shortcut::None},
      {"Ctrl+Alt+Left", GDK_KEY_Left, ALT | CTRL, {}, Shortcut::None},
      {"Alt+keypad Left", GDK_KEY_KP_Left, ALT, {}, Shortcut::None},
      {"Left", GDK_KEY_Left, 0, {}, Shortcut::None},
      {"Ctrl+W", GDK_KEY_w, CTRL, {}, Shortcut::CloseWindow},
      {"Ctrl+Shift+W", GDK_KEY_W, CTRL | SHIFT, {}, Shortcut::CloseWindow},
      {"Ctrl+W, Caps Lock", GDK_KEY_W, CTRL | GDK_LOCK_MASK, {}, Shortcut::CloseWindow},
      {"Ctrl+R", GDK_KEY_r, CTRL, {}, Shortcut::Reload},
      {"Ctrl+Q", GDK_KEY_q, CTRL, {}, Shortcut::Quit},
      {"Ctrl+Alt+W", GDK_KEY_w, CTRL | ALT, {}, Shortcut::None},
      {"Ctrl+Super+W", GDK_KEY_w, CTRL | GDK_SUPER_MASK, {}, Shortcut::None},
      {"Ctrl+Mod4+W", GDK_KEY_w, CTRL | GDK_MOD4_MASK, {}, Shortcut::None},
      {"W", GDK_KEY_w, 0, {}, Shortcut::None},
      {"Alt+W", GDK_KEY_w, ALT, {}, Shortcut::None},
      {"Ctrl+A", GDK_KEY_a, CTRL, {}, Shortcut::None},
      {"Russian Ctrl+W", GDK_KEY_Cyrillic_tse, CTRL, key_w, Shortcut::CloseWindow},
      {"Russian Ctrl+Shift+W", GDK_KEY_Cyrillic_TSE, CTRL | SHIFT, key_w, Shortcut::CloseWindow},
      {"Russian Ctrl+R", GDK_KEY_Cyrillic_ka, CTRL, key_r, Shortcut::Reload},
      {"Russian Ctrl+Q", GDK_KEY_Cyrillic_shorti, CTRL, key_q, Shortcut::Quit},
      {"Ctrl+1", GDK_KEY_1, CTRL, key_1, Shortcut::None},
      {"Cyrillic without a Latin entry", GDK_KEY_Cyrillic_tse, CTRL, {}, Shortcut::None},
  };
  // The entries are passed as a callable, so key_shortcut can fetch them only when the keyval
  // alone does not decide. An empty list stands for a keycode with no Latin entry.
  for (const Case& c : cases) {
    EXPECT_EQ(key_shortcut(c.keyval, c.state, [&] { return c.keycode_keyvals; }), c.expected)
        << c.what;
  }
}

TEST(ShortcutsTest, FirstLatinEntryOfTheKeycodeCounts) {
  // Entries in GDK's order: the first Latin letter decides.
  EXPECT_EQ(key_shortcut(GDK_KEY_Cyrillic_tse, CTRL,
                         [] {
                           // The Cyrillic entry is passed over. Because q comes before w, Ctrl
                           // here gives Quit, not CloseWindow.
                           return std::vector<unsigned>{GDK_KEY_Cyrillic_tse, GDK_KEY_q, GDK_KEY_w};
                         }),
            Shortcut::Quit);
  // A keyval that is itself a Latin letter never consults the keymap.
  EXPECT_EQ(key_shortcut(GDK_KEY_w, CTRL, [] { return std::vector<unsigned>{GDK_KEY_q}; }),
            Shortcut::CloseWindow);
}

}  // namespace
}  // namespace corvenda
