"""The tray icon and its menu once a session is open: the icon is added
once and again when the taskbar comes back, "Open VantroChat",
"Shortcuts…" and "Quit" do what they say, and Quit closes the app's
browser windows and ends the program; while a page is open, "Open
VantroChat" and "Shortcuts…" bring its browser window back instead of
opening the web app again. The open menu is saved as
build/windows/screenshots/tray_menu.png."""

import json
import time
import unittest

import harness

CODE = "abcdefghijABCDEFGHIJ0123456789-_abcdefgh"
INVITE = "https://rooms.example/#join=" + CODE
WM_APP_TRAY = "WM_APP+0x61"
WM_LBUTTONUP = 0x202
WM_RBUTTONUP = 0x205
WM_MOUSEMOVE = 0x200
VK_RETURN, VK_UP, VK_DOWN = 0x0D, 0x26, 0x28
MENU_CLASS = "#32768"


def icon_exists(hwnd: int) -> bool:
    _, lines = harness.tool_json("trayprobe", "--hwnd", hwnd)
    return bool(lines and lines[0].get("exists"))


class TrayMenuCase(harness.E2ETestCase):
    def open_menu(self, app, main, mouse=WM_RBUTTONUP) -> dict:
        harness.post_message(main["hwnd"], WM_APP_TRAY, 1, mouse)
        return harness.wait_window(cls=MENU_CLASS, pid=app.pid, visible=True, timeout=10)

    def choose(self, menu: dict, *keys: int) -> None:
        for key in keys:
            harness.post_message(menu["hwnd"], "WM_KEYDOWN", key)
            time.sleep(0.1)


class TrayTest(TrayMenuCase):
    def open(self):
        app, fetch, keys = self.open_session(INVITE)
        main = app.main_window()
        harness.wait_until(lambda: icon_exists(main["hwnd"]), 10, what="the tray icon")
        return app, main

    def test_icon_is_added_once_and_again_for_a_new_taskbar(self):
        app, main = self.open()
        # Explorer restarted and lost its icons: the broadcast brings ours back.
        harness.tool_json("trayprobe", "--hwnd", main["hwnd"], "--delete")
        self.assertFalse(icon_exists(main["hwnd"]))
        harness.send_message(main["hwnd"], "registered:TaskbarCreated")
        self.assertTrue(icon_exists(main["hwnd"]))
        # A second session of the same program adds no second icon.
        harness.tool_json("trayprobe", "--hwnd", main["hwnd"], "--delete")
        later = self.start_app(INVITE)
        self.assertEqual(later.wait_exit(timeout=20), 0)
        self.sandbox.wait_browser_record("fetch", count=2, timeout=15)
        time.sleep(0.5)
        self.assertFalse(icon_exists(main["hwnd"]))

    def test_quit_closes_the_app_windows_and_ends(self):
        app, main = self.open()
        harness.wait_until(lambda: harness.find_windows(cls="Chrome_WidgetWin_1", title="VantroChat",
                                                        visible=True), 10, what="the browser window")
        # A mouse move opens nothing; a left click opens the same menu.
        harness.post_message(main["hwnd"], WM_APP_TRAY, 1, WM_MOUSEMOVE)
        time.sleep(0.5)
        self.assertFalse(app.windows(cls=MENU_CLASS, visible=True))
        menu = self.open_menu(app, main, WM_LBUTTONUP)
        left, top, right, bottom = menu["rect"]
        self.assertGreaterEqual(right - left, 200)
        self.assertGreaterEqual(bottom - top, 36 * 3 + 9)
        time.sleep(0.3)
        # The divider is a line 4 pixels into its 9-pixel row below two rows of
        # 36 (the menu's own border may shift the rows by a pixel or two).
        column = [(150, y) for y in range(72, 82)]
        shot = harness.screenshot(menu["hwnd"], "tray_menu", pixels=[(150, 18)] + column)
        self.assertEqual(shot["pixels"][(150, 18)], "#1a1723")
        divider = [y for x, y in column if shot["pixels"].get((x, y)) == "#363047"]
        self.assertEqual(len(divider), 1, shot["pixels"])
        self.choose(menu, VK_UP, VK_RETURN)  # the last item: Quit
        self.assertEqual(app.wait_exit(timeout=15), 0)
        self.assertFalse(icon_exists(main["hwnd"]))
        harness.wait_until(lambda: self.sandbox.browser_records("close"), 10,
                           what="WM_CLOSE at the browser window")

    def test_quit_searching_every_process_closes_only_windows_on_the_own_profile(self):
        # The browser the program started shows no window, so Quit searches
        # every process: of two browsers showing the web app, only the one on
        # the program's own profile is the program's to close.
        app, _, _ = self.open_session(INVITE, env={"VANTRO_STANDIN_WINDOW": "none"})
        main = app.main_window()
        harness.wait_until(lambda: icon_exists(main["hwnd"]), 10, what="the tray icon")
        browser = self.sandbox.programfiles_x86 / harness.BROWSERS["edge"]
        title = {"VANTRO_STANDIN_WINDOW": "VantroChat \u2013 Lobby"}
        own = self.start_app("--user-data-dir=" + harness.winpath(self.sandbox.data_dir / "Browser"),
                             "--no-first-run", exe=browser, env=title)
        users = self.start_app("--user-data-dir=" + harness.winpath(self.sandbox.root / "User Data"),
                               exe=browser, env=title)
        for stand_in in (own, users):
            harness.wait_window(cls="Chrome_WidgetWin_1", pid=stand_in.pid, visible=True, timeout=15)
        menu = self.open_menu(app, main)
        self.choose(menu, VK_UP, VK_RETURN)  # Quit
        self.assertEqual(app.wait_exit(timeout=15), 0)
        harness.wait_until(lambda: [r for r in self.sandbox.browser_records("close") if r["pid"] == own.pid],
                           10, what="WM_CLOSE at the window on the own profile")
        time.sleep(1.5)
        self.assertEqual([r for r in self.sandbox.browser_records("close") if r["pid"] == users.pid], [])
        self.assertTrue(harness.find_windows(cls="Chrome_WidgetWin_1", pid=users.pid, visible=True))

    def test_open_without_a_page_shows_the_join_page(self):
        app, main = self.open()
        self.assertFalse(app.windows(cls=harness.MAIN_CLASS, visible=True))
        menu = self.open_menu(app, main)
        self.choose(menu, VK_DOWN, VK_RETURN)  # Open VantroChat
        harness.wait_window(cls=harness.MAIN_CLASS, pid=app.pid, visible=True, timeout=10)
        self.assertTrue(app.running())

    def test_shortcuts_reopens_the_room_with_its_settings(self):
        harness.save_room(self, origin="https://rooms.example:8443", name="Lobby", server="abc")
        self.sandbox.set_curl_rules([{"match": "/health", "stdout": "vantro-ok"}])
        app, main = self.open()
        menu = self.open_menu(app, main)
        self.choose(menu, VK_DOWN, VK_DOWN, VK_RETURN)  # Shortcuts…
        fetch = self.sandbox.wait_browser_record("fetch", count=2, timeout=20)
        self.assertTrue(fetch["location"].startswith(
            "https://rooms.example:8443/#server=abc&open=shortcuts&"), fetch["location"])


class TrayWithOpenPageTest(TrayMenuCase):
    """While a page holds its page-alive socket the menu works on the app's
    browser window instead of opening the web app again."""

    def open_page(self):
        # Minimized, so that bringing it back shows in its state.
        app, fetch, keys = self.open_session(INVITE, env={"VANTRO_STANDIN_MINIMIZED": "1"}, timeout=30)
        main = app.main_window()
        harness.wait_until(lambda: icon_exists(main["hwnd"]), 10, what="the tray icon")
        alive = f"ws://127.0.0.1:{keys['accountPort']}/account/{keys['accountToken']}/alive"
        page = harness.WebSocket.connect(alive, origin=harness.local_origin(int(keys["accountPort"])))
        self.addCleanup(page.close)
        browser = harness.wait_window(cls="Chrome_WidgetWin_1", title="VantroChat", visible=True,
                                      timeout=10)
        return app, main, keys, fetch, browser

    def browser_state(self, browser: dict) -> dict:
        found = harness.find_windows(cls="Chrome_WidgetWin_1", title="VantroChat")
        return next(w for w in found if w["hwnd"] == browser["hwnd"])

    def wait_restored_in_front(self, browser: dict) -> None:
        harness.wait_until(lambda: (lambda w: not w["iconic"] and w["foreground"])(self.browser_state(browser)),
                           10, what="the browser window restored in front")

    def test_open_restores_and_raises_the_minimized_browser_window(self):
        app, main, _, _, browser = self.open_page()
        self.assertTrue(browser["iconic"])
        menu = self.open_menu(app, main)
        self.choose(menu, VK_DOWN, VK_RETURN)  # Open VantroChat
        self.wait_restored_in_front(browser)
        # Found, so nothing is opened again and the invite window stays hidden.
        time.sleep(1)
        self.assertEqual(len(self.sandbox.browser_records("fetch")), 1)
        self.assertFalse(app.windows(cls=harness.MAIN_CLASS, visible=True))
        self.assertTrue(app.running())

    def test_shortcuts_tells_the_open_page_and_raises_its_window(self):
        app, main, keys, fetch, browser = self.open_page()
        app_origin = "https://rooms.example"
        voice = harness.WebSocket.connect(
            f"ws://127.0.0.1:{keys['voicePort']}/voice/{keys['voiceToken']}", origin=app_origin)
        self.addCleanup(voice.close)
        self.assertEqual(json.loads(voice.recv(timeout=10))["open"], 0)
        self.assertTrue(browser["iconic"])
        menu = self.open_menu(app, main)
        self.choose(menu, VK_DOWN, VK_DOWN, VK_RETURN)  # Shortcuts…
        states = [json.loads(text) for text in
                  harness.read_until(voice, lambda m: json.loads(m[-1])["open"] >= 1, timeout=10)]
        self.assertTrue(states and states[-1]["open"] == 1, states)
        self.wait_restored_in_front(browser)
        # The page shows its settings itself: the room is not opened again.
        time.sleep(1)
        self.assertEqual(len(self.sandbox.browser_records("fetch")), 1)
        self.assertFalse(app.windows(cls=harness.MAIN_CLASS, visible=True))
        # Each choice is a new signal.
        menu = self.open_menu(app, main)
        self.choose(menu, VK_DOWN, VK_DOWN, VK_RETURN)
        states = [json.loads(text) for text in
                  harness.read_until(voice, lambda m: json.loads(m[-1])["open"] >= 2, timeout=10)]
        self.assertTrue(states and states[-1]["open"] == 2, states)


if __name__ == "__main__":
    unittest.main()
