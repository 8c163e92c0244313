"""The invite window's join and confirm pages in the real program: their
controls where the layout puts them, Enter and Escape, and opening the web
app from them. Screenshots go to build/windows/screenshots."""

import shutil
import unittest

import harness

CODE = "abcdefghijABCDEFGHIJ0123456789-_abcdefgh"
BACKGROUND = "#130c24"
LIME = "#b6ff3b"
VK_RETURN = 0x0D
VK_ESCAPE = 0x1B


class InviteWindowTest(harness.E2ETestCase):
    def test_join_page_and_enter_in_the_link_box(self):
        self.sandbox.install_browser("edge")
        app = self.start_app()
        page = harness.wait_window(cls=harness.MAIN_CLASS, pid=app.pid, visible=True, timeout=15)
        controls = {c["id"]: c for c in harness.child_windows(page["hwnd"])}
        self.assertEqual(sorted(controls), [100, 101, 103])
        # (The link box's text is not readable from another process; the
        # in-process test checks it.)
        self.assertEqual(controls[100]["text"], "Open room")
        self.assertEqual(controls[103]["text"], "Open vantro:// links with this app")
        shot = harness.screenshot(page["hwnd"], "join_page",
                                  pixels=[(460, 10), (240, 260), (32, 216), (40, 200)])
        self.assertEqual(shot["client"][2:], [480, 404])
        self.assertEqual(harness.client_rect(controls[101], shot), [44, 206, 436, 226])
        self.assertEqual(harness.client_rect(controls[100], shot), [32, 252, 448, 292])
        self.assertEqual(harness.client_rect(controls[103], shot), [32, 356, 448, 380])
        self.assertEqual(shot["pixels"][(460, 10)], BACKGROUND)
        self.assertEqual(shot["pixels"][(240, 260)], LIME)     # "Open room"
        self.assertEqual(shot["pixels"][(32, 216)], LIME)      # the focused link box's frame
        self.assertEqual(shot["pixels"][(40, 200)], "#0e0a1c")  # inside the frame

        harness.send_message(controls[101]["hwnd"], "WM_SETTEXT",
                             text="  https://rooms.example/lobby?x=1#join=" + CODE + "  ")
        harness.post_message(controls[101]["hwnd"], "WM_KEYDOWN", VK_RETURN)
        fetch = self.sandbox.wait_browser_record("fetch", timeout=15)
        self.assertTrue(fetch["location"].startswith("https://rooms.example/#join=" + CODE),
                        fetch["location"])
        harness.wait_until(lambda: not app.windows(cls=harness.MAIN_CLASS, visible=True), 10,
                           what="the join page to go")
        self.assertTrue(app.running())

    def test_installed_copy_offers_no_link_checkbox(self):
        folder = self.sandbox.root / "Installed"
        folder.mkdir()
        exe = folder / "vantro-chat.exe"
        shutil.copyfile(harness.program_exe(), exe)
        (folder / "unins000.exe").write_bytes(b"")
        app = self.start_app(exe=exe)
        page = harness.wait_window(cls=harness.MAIN_CLASS, pid=app.pid, visible=True, timeout=15)
        controls = {c["id"]: c for c in harness.child_windows(page["hwnd"])}
        self.assertEqual(sorted(controls), [100, 101])
        shot = harness.screenshot(page["hwnd"], "join_page_installed")
        self.assertEqual(shot["client"][2:], [480, 372])

    def test_join_page_refuses_an_empty_link_box(self):
        app = self.start_app()
        page = harness.wait_window(cls=harness.MAIN_CLASS, pid=app.pid, visible=True, timeout=15)
        controls = {c["id"]: c for c in harness.child_windows(page["hwnd"])}
        harness.send_message(controls[101]["hwnd"], "WM_SETTEXT", text="")
        harness.post_message(controls[100]["hwnd"], "BM_CLICK")
        box = app.message_box(click="ok", timeout=10)
        self.assertIsNotNone(box)
        self.assertEqual(box["text"], "Paste the full HTTPS invite link from your VantroChat host.")
        self.assertTrue(app.windows(cls=harness.MAIN_CLASS, visible=True))

    def test_confirm_page_and_escape(self):
        app = self.start_app("vantro://join/rooms.example:8443#join=" + CODE)
        page = harness.wait_window(cls=harness.MAIN_CLASS, pid=app.pid, visible=True, timeout=15)
        children = harness.child_windows(page["hwnd"])
        self.assertEqual([c["id"] for c in children], [102, 100])  # "Cancel" made first
        controls = {c["id"]: c for c in children}
        self.assertEqual(controls[102]["text"], "Cancel")
        self.assertEqual(controls[100]["text"], "Open room")
        shot = harness.screenshot(page["hwnd"], "confirm_page",
                                  pixels=[(460, 10), (340, 200), (40, 100), (32, 112), (36, 200)])
        self.assertEqual(shot["client"][2:], [480, 260])
        self.assertEqual(harness.client_rect(controls[102], shot), [32, 188, 234, 228])
        self.assertEqual(harness.client_rect(controls[100], shot), [246, 188, 448, 228])
        self.assertEqual(shot["pixels"][(460, 10)], BACKGROUND)
        self.assertEqual(shot["pixels"][(340, 200)], LIME)       # "Open room"
        self.assertEqual(shot["pixels"][(40, 100)], "#0e0a1c")   # the host box
        self.assertEqual(shot["pixels"][(32, 112)], "#aca4cd")   # its border
        self.assertEqual(shot["pixels"][(36, 200)], "#262231")   # "Cancel"
        # Escape cancels; before any session that ends the program.
        harness.post_message(controls[102]["hwnd"], "WM_KEYDOWN", VK_ESCAPE)
        self.assertEqual(app.wait_exit(timeout=10), 0)

    def test_confirm_page_opens_the_invite(self):
        self.sandbox.install_browser("edge")
        app = self.start_app("vantro://join/rooms.example:8443#join=" + CODE)
        page = harness.wait_window(cls=harness.MAIN_CLASS, pid=app.pid, visible=True, timeout=15)
        controls = {c["id"]: c for c in harness.child_windows(page["hwnd"])}
        harness.post_message(controls[100]["hwnd"], "BM_CLICK")
        fetch = self.sandbox.wait_browser_record("fetch", timeout=15)
        self.assertTrue(fetch["location"].startswith("https://rooms.example:8443/#join=" + CODE),
                        fetch["location"])


if __name__ == "__main__":
    unittest.main()
