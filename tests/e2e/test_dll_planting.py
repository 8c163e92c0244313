"""A DLL of a system name planted beside the program, as a download can
leave one in the Downloads folder, is never loaded: the program loads the
DLLs that are not KnownDLLs from System32 only. Wine is told to prefer a
DLL beside the program over its own, as Windows would find it there. The
control, a small program linked the ordinary way, does load the planted
DLLs, so the test can fail."""

import shutil
import unittest

import harness

PLANTED = ("dwmapi.dll", "bcrypt.dll")
CODE = "abcdefghijABCDEFGHIJ0123456789-_abcdefgh"


def prefer_dll_beside_program() -> dict:
    current = harness.wine_env().get("WINEDLLOVERRIDES", "")
    return {"WINEDLLOVERRIDES": ";".join(filter(None, ["dwmapi,bcrypt=n,b", current]))}


class DllPlanting(harness.E2ETestCase):
    def planted_folder(self, program) -> "harness.Path":
        """A Downloads folder holding a copy of the program and both DLLs."""
        folder = self.sandbox.userprofile / "Downloads"
        shutil.copyfile(program, folder / program.name)
        for name in PLANTED:
            shutil.copyfile(harness.tools_dir() / "planted" / name, folder / name)
        return folder

    def loaded(self, folder) -> list:
        return sorted(p.name for p in folder.glob("*.loaded"))

    def test_control_linked_the_ordinary_way_loads_the_planted_dlls(self):
        folder = self.planted_folder(harness.tool("plant_control"))
        app = harness.App(self.sandbox, exe=folder / "plant_control.exe", env=prefer_dll_beside_program(),
                          name="control")
        self.apps.append(app)
        self.assertEqual(app.wait_exit(timeout=30), 0)
        # Wine's own system DLLs bring in its bcrypt.dll before the program's
        # imports are resolved, so only the planted dwmapi.dll can show here.
        self.assertIn("dwmapi.dll.loaded", self.loaded(folder))

    def test_program_never_loads_a_planted_dll(self):
        folder = self.planted_folder(harness.program_exe())
        self.sandbox.install_browser("edge")
        # A session needs random tokens (bcrypt) and the styled main window
        # (dwmapi).
        app = self.start_app("https://rooms.example/#join=" + CODE, exe=folder / harness.program_exe().name,
                             env=prefer_dll_beside_program())
        fetch = self.sandbox.wait_browser_record("fetch", timeout=30)
        self.assertEqual(fetch["status"], 303)
        self.assertTrue(app.running())
        self.assertEqual(self.loaded(folder), [])
        app.stop()
        self.assertEqual(self.loaded(folder), [])


if __name__ == "__main__":
    unittest.main()
