"""The test tools themselves, against tool_fixture.exe and cmd.exe: what the
other end-to-end tests rely on when they use them."""

import time
import unittest
import uuid

import harness


class ToolTestCase(harness.E2ETestCase):
    def start_fixture(self, *args) -> harness.Background:
        fixture = harness.start_tool("tool_fixture", *args)
        self.addCleanup(fixture.stop)
        return fixture


class LauncherTest(harness.E2ETestCase):
    def test_environment_reaches_the_child_and_its_children(self):
        # cmd.exe started by the launcher starts another cmd.exe: both see the
        # values that Wine would otherwise rebuild.
        proc = harness.run_tool(
            "launcher", "--env", r"LOCALAPPDATA=Z:\tmp\some where", "--env",
            "ProgramFiles(x86)=Z:\\tmp\\pf86", "--env", "VANTRO_CUSTOM=ü €", "--unset", "TEMP",
            "--", "cmd.exe", "/c", "cmd.exe /c set")
        self.assertEqual(proc.returncode, 0, proc.stdout)
        lines = proc.stdout.splitlines()
        self.assertIn(r"LOCALAPPDATA=Z:\tmp\some where", lines)
        self.assertIn(r"ProgramFiles(x86)=Z:\tmp\pf86", lines)
        self.assertFalse(any(line.startswith("TEMP=") for line in lines))
        events = harness.json_lines(proc.stdout)
        self.assertEqual([e["event"] for e in events], ["started", "exited"])
        self.assertEqual(events[0]["pid"], events[1]["pid"])

    def test_exit_code_and_cmdline_pass_through(self):
        proc = harness.run_tool("launcher", "--", "cmd.exe", "/c", "exit 37")
        self.assertEqual(proc.returncode, 37)
        self.assertEqual(harness.json_lines(proc.stdout)[-1]["exit_code"], 37)
        proc = harness.run_tool("launcher", "--cmdline", 'cmd.exe /c "echo a  b"', "--",
                                r"C:\windows\system32\cmd.exe")
        self.assertIn("a  b", proc.stdout)

    def test_missing_program_is_reported(self):
        proc = harness.run_tool("launcher", "--", r"Z:\nonexistent\nothing.exe")
        self.assertEqual(proc.returncode, 252)
        self.assertEqual(harness.json_lines(proc.stdout)[0]["event"], "error")


class WindowProbeTest(ToolTestCase):
    def test_find_by_class_title_and_property_then_close(self):
        cls = f"ProbeTest{uuid.uuid4().hex[:8]}"
        fixture = self.start_fixture("window", cls, "Probe title", "Probe.Prop")
        window = harness.wait_window(timeout=10, cls=cls, props=["Probe.Prop", "Other.Prop"])
        self.assertEqual(window["title"], "Probe title")
        self.assertFalse(window["visible"])
        self.assertEqual(window["props"], {"Probe.Prop": 1, "Other.Prop": None})
        self.assertEqual(harness.find_windows(cls=cls, has_prop="Other.Prop"), [])
        self.assertEqual(len(harness.find_windows(cls=cls, title_prefix="Probe",
                                                  has_prop="Probe.Prop")), 1)
        self.assertEqual(harness.find_windows(cls=cls, title="Probe"), [])

        renamed = harness.send_message(window["hwnd"], "WM_SETTEXT", text="Renamed ü")
        self.assertEqual(renamed["result"], 1)
        self.assertEqual(harness.find_windows(cls=cls)[0]["title"], "Renamed ü")
        # WM_COPYDATA keeps a 64-bit dwData and the UTF-16 bytes, no terminator.
        answer = harness.send_copydata(window["hwnd"], "vantro://ü", 0x1_5654_4E43)
        self.assertEqual(answer["result"], 1)
        self.assertEqual(fixture.wait_json(2)[1], {"copydata": 0x1_5654_4E43,
                                                   "hex": "vantro://ü".encode("utf-16-le").hex()})

        self.assertTrue(harness.post_message(window["hwnd"], "WM_CLOSE")["ok"])
        self.assertTrue(harness.wait_window_gone(cls=cls, timeout=5))
        self.assertEqual(fixture.wait(10), 7)
        self.assertFalse(harness.process_alive(window["pid"]))

    def test_kill_and_process_list(self):
        cls = f"ProbeKill{uuid.uuid4().hex[:8]}"
        fixture = self.start_fixture("window", cls, "to be killed")
        window = harness.wait_window(timeout=10, cls=cls)
        pids = [p["pid"] for p in harness.processes(name="tool_fixture.exe")]
        self.assertIn(window["pid"], pids)
        harness.kill_process(window["pid"], code=9)
        self.assertEqual(fixture.wait(10), 9)
        self.assertFalse(harness.process_alive(window["pid"]))


class MessageBoxTest(ToolTestCase):
    def test_reads_text_and_clicks_the_button_asked_for(self):
        for button, answer in (("yes", 6), ("no", 7)):
            with self.subTest(button=button):
                caption = f"Box {uuid.uuid4().hex[:8]}"
                fixture = self.start_fixture("msgbox", caption, "Line one\nÜnïcode line", 0x34)
                box = harness.message_box(title=caption, click=button, timeout=10)
                self.assertIsNotNone(box)
                self.assertEqual(box["text"], "Line one\nÜnïcode line")
                self.assertEqual(sorted(b["id"] for b in box["buttons"]), [6, 7])
                self.assertTrue(box["closed"])
                self.assertEqual(fixture.wait(10), 0)
                self.assertEqual(fixture.json_lines(), [{"answer": answer}])

    def test_no_box_gives_none(self):
        started = time.monotonic()
        self.assertIsNone(harness.message_box(title=f"absent {uuid.uuid4()}", timeout=0.3))
        self.assertLess(time.monotonic() - started, 5)


class SendKeysTest(ToolTestCase):
    def test_combination_fires_a_hot_key_while_held(self):
        # Ctrl+Shift+F22 (MOD_CONTROL | MOD_SHIFT = 6, VK_F22 = 0x85): a
        # combination that no program test registers, as the prefix is shared.
        fixture = self.start_fixture("hotkey", 6, 0x85, 8000)
        self.assertEqual(fixture.wait_json(1), [{"registered": True}])
        harness.send_keys("down:ctrl", "down:shift", "down:f22", "sleep:50", "up:f22",
                          "up:shift", "up:ctrl")
        self.assertEqual(fixture.wait(10), 0)
        out = fixture.json_lines()[1:]
        self.assertEqual(out[0]["vk"], 0x85)
        self.assertEqual(out[0]["modifiers"], 6)

    def test_unknown_key_sends_nothing(self):
        proc = harness.run_tool("send_keys", "down:ctrl", "down:nosuchkey")
        self.assertEqual(proc.returncode, 2)
        self.assertIn("nosuchkey", proc.stderr)


class RegistryTest(unittest.TestCase):
    def test_export_reads_back_a_value_and_a_missing_key_is_empty(self):
        key = rf"HKCU\Software\VantroToolTest\{uuid.uuid4().hex}"
        added = harness.run_windows("reg", "add", key, "/v", "Name", "/d", "välue €", "/f")
        self.assertEqual(added.returncode, 0)
        self.addCleanup(harness.run_windows, "reg", "delete", key, "/f")
        text = harness.reg_export(key)
        self.assertIn(f"[HKEY_CURRENT_USER{key[4:]}]", text)
        self.assertIn('"Name"="välue €"', text)
        self.assertEqual(harness.reg_export(key + r"\missing"), "")


if __name__ == "__main__":
    unittest.main()
