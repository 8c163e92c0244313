/*
 * Runs the consent flow against a fake desktop: the prompt's exact text, then the choice of the
 * monitor to share, then the later check that the layout still matches that choice. A Yes with one
 * monitor picks it at once; with two, the flow polls the keys until Ctrl+Alt+F11 picks the monitor
 * under the cursor, Ctrl+Alt+F12 refuses, or 12 seconds pass. Keys are scripted by elapsed time on
 * the fake clock, so the tests can check exactly when a decision fell.
 */
#include <gtest/gtest.h>

#include "wingman/fake_desktop.hpp"
#include "wingman/wingman_consent.hpp"

namespace vantro {
namespace {

using namespace std::chrono_literals;
using testing::FakeDesktop;

constexpr uint16_t CTRL = 0x11, ALT = 0x12, F11 = 0x7A, F12 = 0x7B;

// Starts right after the helper's name, so the text marks that name as reported by the room.
const std::string BODY =
    " (name reported by the room)\nRoom: https://chat.example\n\nThey can use the mouse anywhere on this "
    "PC, including Start, the taskbar, Task Manager and any open program. Only some keyboard shortcuts "
    "are blocked: Windows keys, Alt+F4, Ctrl+Alt+Del, Ctrl+Shift+Esc and Alt+Tab. Typing into password "
    "fields is blocked as a best effort; some apps and games are not detected. Typing only reaches "
    "windows on the shared monitor.";
// Expected only when there is more than one monitor to choose from.
const std::string PICK_LINE = "\n\nAfter Yes, point at the shared monitor and press Ctrl+Alt+F11 to select it.";
const std::string TAKE_BACK_LINE =
    "\n\nTake back control any time: the bar at the top of the screen, or Ctrl+Alt+F12.";

TEST(WingmanConsentText, DurationAndMonitorLine) {
  // Guards the expected strings themselves, so an accidental edit here shows up apart from a
  // change in the real text.
  EXPECT_EQ(PICK_LINE.size(), 77u);
  EXPECT_EQ(TAKE_BACK_LINE.size(), 80u);
  const std::string head = "Allow this helper to control your mouse and keyboard for ";
  EXPECT_EQ(wingman_consent_text("Ann", "https://chat.example", 1, 1),
            head + "1 minute?\n\nHelper: Ann" + BODY + TAKE_BACK_LINE);
  EXPECT_EQ(wingman_consent_text("Ann", "https://chat.example", 2, 1),
            head + "2 minutes?\n\nHelper: Ann" + BODY + TAKE_BACK_LINE);
  EXPECT_EQ(wingman_consent_text("Ann", "https://chat.example", 15, 2),
            head + "15 minutes?\n\nHelper: Ann" + BODY + PICK_LINE + TAKE_BACK_LINE);
}

// A monitor left of the primary one, at negative coordinates.
const DesktopRect LEFT{-1920, -200, 0, 880};
const DesktopRect PRIMARY{0, 0, 2560, 1440};

// Holds a two-monitor desktop and a prompt that records its arguments and returns answer. Tests
// adjust the desktop, keys or answer first and then call run().
class Pick : public ::testing::Test {
 protected:
  FakeDesktop desktop;
  std::vector<std::pair<std::string, std::string>> asked;
  bool answer = true;

  void SetUp() override {
    // The order matters: tests reach the primary monitor as monitors[0] and the left one as
    // monitors[1].
    desktop.set_monitors({PRIMARY, LEFT});
    // Lies on the left monitor, so a pick without further setup selects LEFT.
    desktop.cursor = DesktopPoint{-100, 500};
  }
  std::optional<SharedMonitor> run() {
    auto prompt = [this](std::string_view key, std::string_view text) {
      asked.emplace_back(std::string(key), std::string(text));
      return answer;
    };
    return run_wingman_consent(desktop, prompt, "Ann", "https://chat.example", 5);
  }
};

TEST_F(Pick, OneMonitorPicksAtOnceWithoutKeys) {
  desktop.set_monitors({PRIMARY});
  desktop.cursor = DesktopPoint{7, 9};
  auto shared = run();
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->monitor, PRIMARY);
  EXPECT_EQ(shared->virtual_screen, (VirtualScreen{0, 0, 2560, 1440}));
  EXPECT_EQ(shared->anchor, (DesktopPoint{7, 9}));
  EXPECT_TRUE(desktop.key_queries.empty());
  EXPECT_EQ(desktop.elapsed, 0ms);
  ASSERT_EQ(asked.size(), 1u);
  // The key names the permission and the room, but not the helper.
  EXPECT_EQ(asked[0].first, "wingman-control https://chat.example");
  EXPECT_EQ(asked[0].second.find("Ctrl+Alt+F11"), std::string::npos);
  // The DPI mode is entered and restored in pairs, also on a refusal, as the test for No checks.
  EXPECT_EQ(desktop.dpi_enters, 1);
  EXPECT_EQ(desktop.dpi_restores, 1);
}

TEST_F(Pick, CtrlAltF11OverTheLeftMonitorPicksIt) {
  desktop.key_script[0ms] = {CTRL};
  desktop.key_script[1000ms] = {CTRL, ALT, F11};
  auto shared = run();
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->monitor, LEFT);
  // The box around both monitors: width 1920 + 2560 = 4480, and height from -200 down to 1440,
  // which is 1640.
  EXPECT_EQ(shared->virtual_screen, (VirtualScreen{-1920, -200, 4480, 1640}));
  EXPECT_EQ(shared->anchor, (DesktopPoint{-100, 500}));
  EXPECT_EQ(desktop.elapsed, 1000ms);
  EXPECT_NE(asked.at(0).second.find(PICK_LINE), std::string::npos);
}

TEST_F(Pick, KeysAreAskedInOrderAndOnlyAsFarAsNeeded) {
  desktop.key_script[0ms] = {CTRL};
  // The script changes at the second poll, 25 ms after the first. A shorter poll interval would
  // add queries to the expected list.
  desktop.key_script[25ms] = {CTRL, ALT, F11};
  ASSERT_TRUE(run());
  // Ctrl only: Ctrl, Alt for F11, then Ctrl, Alt for F12; then all three.
  std::vector<uint16_t> expected{CTRL, ALT, CTRL, ALT, CTRL, ALT, F11};
  EXPECT_EQ(desktop.key_queries, expected);
}

TEST_F(Pick, CtrlAltF12RefusesAtOnce) {
  desktop.key_script[300ms] = {CTRL, ALT, F12};
  EXPECT_FALSE(run());
  EXPECT_EQ(desktop.elapsed, 300ms);
}

TEST_F(Pick, NoKeyFor12SecondsRefuses) {
  EXPECT_FALSE(run());
  EXPECT_GE(desktop.elapsed, 12000ms);
  // The wait may overshoot the 12 seconds by less than one 25 ms poll.
  EXPECT_LT(desktop.elapsed, 12000ms + 25ms);
}

TEST_F(Pick, F11HeldWhenThePromptClosesPicksAtOnce) {
  desktop.key_script[0ms] = {CTRL, ALT, F11};
  // Moved onto the primary monitor, so the result shows that the cursor decides and not the
  // fixture's default.
  desktop.cursor = DesktopPoint{100, 100};
  auto shared = run();
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->monitor, PRIMARY);
  EXPECT_EQ(desktop.elapsed, 0ms);
}

TEST_F(Pick, NoIsNoneWithoutLookingAtKeys) {
  answer = false;
  // The pick keys are held on purpose: a flow that looked at them before the answer would pick a
  // monitor here.
  desktop.key_script[0ms] = {CTRL, ALT, F11};
  EXPECT_FALSE(run());
  EXPECT_TRUE(desktop.key_queries.empty());
  EXPECT_EQ(desktop.dpi_restores, 1);
}

TEST_F(Pick, CursorFailuresRefuse) {
  // Keeps the pick keys down for all three runs, so each one gets as far as reading the cursor and
  // its monitor.
  desktop.key_script[0ms] = {CTRL, ALT, F11};
  desktop.cursor = std::nullopt;
  EXPECT_FALSE(run());
  desktop.cursor = DesktopPoint{5000, 5000};  // over no monitor
  EXPECT_FALSE(run());
  desktop.cursor = DesktopPoint{10, 10};
  desktop.monitors[0].info_fails = true;
  EXPECT_FALSE(run());
}

TEST(MonitorLayout, ChangesAfterTheGrant) {
  FakeDesktop desktop;
  desktop.set_monitors({PRIMARY, LEFT});
  // What a grant on the left monitor remembers: its rectangle, the virtual screen as origin and
  // size, and the cursor position at the pick.
  const SharedMonitor shared{LEFT, {-1920, -200, 4480, 1640}, {-100, 500}};
  EXPECT_TRUE(monitor_layout_unchanged(desktop, shared));

  struct Change {
    const char* what;
    std::function<void(FakeDesktop&)> apply;
  };
  const Change changes[] = {
      {"monitor removed", [](FakeDesktop& d) { d.set_monitors({PRIMARY}); }},
      {"monitor added",
       [](FakeDesktop& d) { d.set_monitors({PRIMARY, LEFT, DesktopRect{2560, 0, 3840, 1024}}); }},
      {"rearranged", [](FakeDesktop& d) { d.set_monitors({PRIMARY, DesktopRect{-1920, 0, 0, 1080}}); }},
      {"same virtual screen, shared monitor resized",
       [](FakeDesktop& d) {
         // The bottom edge moves from 880 to 700, still above the primary's 1440, so the virtual
         // screen stays 4480 by 1640 and the anchor at y 500 stays inside. Only comparing the
         // monitor's own rectangle reveals this change.
         d.monitors[1].rect = DesktopRect{-1920, -200, 0, 700};
       }},
      {"no monitor at the anchor",
       [](FakeDesktop& d) { d.monitors[1].rect = DesktopRect{-1920, 600, 0, 880}; }},
      {"monitor info fails", [](FakeDesktop& d) { d.monitors[1].info_fails = true; }},
  };
  for (const Change& change : changes) {
    // A new desktop for each change, so that no change hides behind an earlier one.
    FakeDesktop changed;
    changed.set_monitors({PRIMARY, LEFT});
    change.apply(changed);
    EXPECT_FALSE(monitor_layout_unchanged(changed, shared)) << change.what;
  }
}

}  // namespace
}  // namespace vantro
