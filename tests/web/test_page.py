"""The web page in headless Chromium, checked against the command-line build.

Usage: test_page.py NATIVE_TOOL PAGE_DIR [--screenshots DIR]
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from browser import Page, from_base64, to_base64
from selenium.webdriver.common.keys import Keys

TITLE_OFFSET = 0x101C0
USUAL = 3146240
FULL = 4194816
NATIVE = ""
PAGE_DIR = ""


def make_image(size, title, offset=TITLE_OFFSET):
    """`size` bytes of varied filler with as much of `title` as fits at `offset`."""
    data = bytearray(random.Random(size).randbytes(size))
    title = title.encode("ascii")[: max(0, size - offset)]
    data[offset : offset + len(title)] = title
    return bytes(data)


def native_run(folder, name, data):
    """What `tovrast name` prints, its status and the file it leaves, run in a folder of its own."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    if data is None:
        os.mkdir(path)
    else:
        with open(path, "wb") as image:
            image.write(data)
    done = subprocess.run([NATIVE, name], cwd=folder, capture_output=True, check=False)
    after = None
    if data is not None:
        with open(path, "rb") as image:
            after = image.read()
    return done.stdout.decode("utf-8").rstrip("\n"), done.returncode, after


# name, size, title, title offset, what the sentence says
CASES = [
    ("earthbound.smc", USUAL, "EARTH BOUND (J)", TITLE_OFFSET, "Recognised as EarthBound and expanded"),
    ("マザー2.smc", USUAL, "MOTHER-2       ", TITLE_OFFSET, "Recognised as Mother 2 and expanded"),
    ("bad-dump.smc", USUAL, "EARTH BOUND    ", TITLE_OFFSET, "Recognised as EarthBound version 2 (a bad dump) and expanded"),
    ("full.smc", FULL, "EARTH BOUND (J)", TITLE_OFFSET, "already large enough, so nothing was changed"),
    ("smallest.smc", 65999, "EARTH BOUND (J)", TITLE_OFFSET, "Recognised as EarthBound and expanded"),
    ("unknown.smc", USUAL, "SOME OTHER GAME", TITLE_OFFSET, "Not an image the tool knows"),
    ("headerless.sfc", 0x300000, "EARTH BOUND (J)", 0xFFC0, "images without the 512-byte header"),
]


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="tovrast-web-test-")
        cls.page = Page(PAGE_DIR)
        cls.page.take_requests()
        cls.page.requests.clear()
        cls.page.open()

    @classmethod
    def tearDownClass(cls):
        cls.page.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def setUp(self):
        # Each case starts from an empty list of results.
        self.page.js("document.getElementById('results').replaceChildren()")

    def folder(self, name):
        path = os.path.join(self.scratch, self.id().rsplit(".", 1)[-1], name)
        os.makedirs(path, exist_ok=True)
        return path

    def write(self, name, data):
        path = os.path.join(self.folder("given"), name)
        with open(path, "wb") as image:
            image.write(data)
        return path

    def check_like_native(self, result, name, data, meaning):
        lines, status, after = native_run(self.folder("native"), name, data)
        self.assertEqual(result["name"], name)
        self.assertEqual(result["lines"], lines)
        self.assertIn(meaning.lower(), result["meaning"].lower())
        self.assertEqual(result["state"], "done" if status == 0 else "refused")
        return after

    def test_images_like_the_command_line(self):
        for name, size, title, offset, meaning in CASES:
            with self.subTest(name):
                self.setUp()
                data = make_image(size, title, offset)
                self.page.give_files([self.write(name, data)])
                [result] = self.page.wait_results(1)
                after = self.check_like_native(result, name, data, meaning)
                # Drawn to the scale of an expanded image: the old part, then the fill.
                scale = max(len(after), FULL)
                [[old], [kept, fill]] = result["bars"]
                for drawn, size in ((old, len(data)), (kept, len(data)), (fill, len(after) - len(data))):
                    self.assertAlmostEqual(drawn, size / scale, delta=0.005)
                if after == data:
                    self.assertIsNone(result["save"], "nothing to save")
                    self.assertIn(f"{len(data):,} bytes, unchanged", result["picture"])
                    continue
                self.assertIn(f"{len(data):,} bytes", result["picture"])
                self.assertIn(f"{len(after):,} bytes", result["picture"])
                self.assertEqual(result["save"], "Download expanded image")
                self.page.driver.find_element("css selector", "button.save").click()
                saved = self.page.wait_download(name)
                self.assertTrue(saved == after, "the download is byte for byte what the command line leaves")
                self.assertIn("Downloaded", self.page.results()[0]["saved"])

    def opfs_file(self, name, data):
        """An origin-private file with `data`, handed to the page in place of the picker's answer."""
        self.page.js_async("""
            const [name, text] = args;
            const root = await navigator.storage.getDirectory();
            const handle = await root.getFileHandle(name, {create: true});
            const writable = await handle.createWritable();
            await writable.write(Uint8Array.from(atob(text), (c) => c.charCodeAt(0)));
            await writable.close();
            window.given = handle;
            window.showOpenFilePicker = async () => [handle];
        """, name, to_base64(data))

    def opfs_read(self, name):
        return from_base64(self.page.js_async("""
            const root = await navigator.storage.getDirectory();
            const file = await (await root.getFileHandle(args[0])).getFile();
            const bytes = new Uint8Array(await file.arrayBuffer());
            let text = '';
            for (let i = 0; i < bytes.length; i += 32768) text += String.fromCharCode(...bytes.subarray(i, i + 32768));
            return btoa(text);
        """, name))

    def choose_with_keyboard(self):
        button = self.page.driver.find_element("id", "choose")
        self.page.js("arguments[0].focus()", button)
        self.page.driver.switch_to.active_element.send_keys("\n")

    def test_saves_in_place_through_the_picker(self):
        data = make_image(USUAL, "MOTHER-2       ")
        self.opfs_file("in-place.smc", data)
        self.choose_with_keyboard()
        [result] = self.page.wait_results(1)
        after = self.check_like_native(result, "in-place.smc", data, "Recognised as Mother 2 and expanded")
        self.assertEqual(result["save"], "Save in place")
        self.page.driver.find_element("css selector", "button.save").send_keys("\n")
        self.page.wait(lambda: self.page.results()[0]["saved"], what="the save")
        self.assertIn("Saved in place: 1,048,576 bytes appended", self.page.results()[0]["saved"])
        self.assertTrue(self.opfs_read("in-place.smc") == after, "the file in place is what the command line leaves")
        self.assertEqual(os.listdir(self.page.downloads), [])

    def test_a_file_changed_before_saving_is_left_alone(self):
        data = make_image(USUAL, "EARTH BOUND (J)")
        self.opfs_file("changed.smc", data)
        self.choose_with_keyboard()
        self.page.wait_results(1)
        # Another program writes to the file between the result and the save.
        self.page.js_async("""
            const writable = await window.given.createWritable({keepExistingData: true});
            await writable.seek(16);
            await writable.write(new Uint8Array([1, 2, 3]));
            await writable.close();""")
        changed = data[:16] + bytes([1, 2, 3]) + data[19:]
        self.page.driver.find_element("css selector", "button.save").click()
        self.page.wait(lambda: self.page.results()[0]["saved"], what="the answer")
        self.assertIn("changed on disk since it was read, so nothing was saved", self.page.results()[0]["saved"])
        self.assertTrue(self.opfs_read("changed.smc") == changed, "the file is as the other program left it")
        self.assertEqual(os.listdir(self.page.downloads), [])

    def test_downloads_when_write_permission_is_refused(self):
        data = make_image(65999, "EARTH BOUND (J)")
        self.opfs_file("refused.smc", data)
        self.page.js("""
            window.given.queryPermission = async () => 'prompt';
            window.given.requestPermission = async () => 'denied';""")
        self.choose_with_keyboard()
        [result] = self.page.wait_results(1)
        after = self.check_like_native(result, "refused.smc", data, "expanded")
        self.page.driver.find_element("css selector", "button.save").click()
        saved = self.page.wait_download("refused.smc")
        self.assertTrue(saved == after)
        self.assertIn("Permission to write the file was refused, so it was downloaded instead", self.page.results()[0]["saved"])
        self.assertTrue(self.opfs_read("refused.smc") == data, "the file itself is untouched")

    def test_a_file_gone_before_it_is_read(self):
        self.opfs_file("gone.smc", make_image(USUAL, "MOTHER-2       "))
        self.page.js_async("await (await navigator.storage.getDirectory()).removeEntry('gone.smc')")
        self.choose_with_keyboard()
        [result] = self.page.wait_results(1)
        self.assertIn("could not read this file", result["meaning"])
        self.assertEqual(result["state"], "refused")
        self.assertIsNone(result["lines"])
        self.assertIsNone(result["save"])

    def test_several_files_in_one_drop(self):
        given = [
            ("マザー2 テスト.smc", make_image(USUAL, "MOTHER-2       "), "Recognised as Mother 2 and expanded"),
            ("empty.smc", b"", "too short to hold one"),
            ("unknown.smc", make_image(4096, "EARTH BOUND (J)"), "Not an image the tool knows"),
            ("bad dump.smc", make_image(USUAL, "EARTH BOUND    "), "(a bad dump) and expanded"),
        ]
        paths = [self.write(name, data) for name, data, _ in given]
        folder = os.path.join(self.folder("given"), "a folder")
        os.mkdir(folder)
        self.page.drag(paths + [folder])
        results = self.page.wait_results(len(given) + 1)
        for result, (name, data, meaning) in zip(results, given):
            with self.subTest(name):
                after = self.check_like_native(result, name, data, meaning)
                # Dropped in Chromium, each file comes with a handle to save it in place.
                self.assertEqual(result["save"], "Save in place" if after != data else None)
        folder_result = results[-1]
        self.check_like_native(folder_result, "a folder", None, "This is a folder")
        self.assertIsNone(folder_result["save"])
        status = self.page.js("return document.getElementById('status').textContent")
        self.assertEqual(status, "マザー2 テスト.smc: Mother 2, expanded, ready to save. empty.smc: not an image the tool knows, "
                                 "left alone. unknown.smc: not an image the tool knows, left alone. bad dump.smc: EarthBound "
                                 "version 2 (a bad dump), expanded, ready to save. a folder: a folder, not read.")

    def test_a_drop_without_files(self):
        self.page.drag(items=[{"mimeType": "text/plain", "data": "not a file"}])
        self.page.wait(lambda: "held no files" in self.page.js("return document.getElementById('status').textContent"),
                       what="the sentence")
        self.assertEqual(self.page.results(), [])

    def test_a_file_over_64_mib_is_refused_unread(self):
        huge = os.path.join(self.folder("given"), "video.mp4")
        with open(huge, "wb") as sparse:
            sparse.truncate(64 * 1024 * 1024 + 1)
        small = self.write("after.smc", make_image(USUAL, "EARTH BOUND (J)"))
        self.page.give_files([huge])
        [result] = self.page.wait_results(1)
        self.assertIn("far larger than any cartridge image", result["meaning"])
        self.assertEqual(result["state"], "refused")
        self.assertIsNone(result["lines"])
        self.assertIsNone(result["save"])
        # The tab still answers at once, and goes on with the next file.
        started = time.monotonic()
        self.page.js_async("await new Promise((resolve) => requestAnimationFrame(resolve))")
        self.assertLess(time.monotonic() - started, 2)
        self.page.give_files([small])
        self.assertIn("Recognised as EarthBound", self.page.wait_results(2)[1]["meaning"])

    def test_zz_every_request_is_to_the_page_itself(self):
        # Runs last (names sort), after every other case has used the page.
        requests = self.page.take_requests()
        self.assertTrue(requests)
        for url in requests:
            self.assertTrue(url.startswith(self.page.origin + "/") or url.startswith(("blob:" + self.page.origin, "data:")), url)
        loaded = {url[len(self.page.origin):] for url in requests if url.startswith(self.page.origin)}
        self.assertEqual(loaded, {"/", "/style.css", "/app.js", "/tovrast.js", "/tovrast.wasm"})
        # Nothing refused by the page's content security policy, nothing thrown.
        errors = [entry for entry in self.page.driver.get_log("browser") if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [])


def take_screenshots(folder):
    """The page with a few results at a desktop's and a phone's size, light and dark."""
    page = Page(PAGE_DIR)
    scratch = tempfile.mkdtemp(prefix="tovrast-web-shots-")
    try:
        page.open()
        paths = []
        for name, data in (("Mother 2.smc", make_image(USUAL, "MOTHER-2       ")),
                           ("unknown.sfc", make_image(0x300000, "EARTH BOUND (J)", 0xFFC0)),
                           ("full.smc", make_image(FULL, "EARTH BOUND (J)"))):
            paths.append(os.path.join(scratch, name))
            with open(paths[-1], "wb") as image:
                image.write(data)
        page.give_files(paths)
        page.wait_results(len(paths))
        page.driver.find_element("css selector", "button.save").click()
        page.wait(lambda: page.results()[0]["saved"], what="the save")
        os.makedirs(folder, exist_ok=True)
        for width, height in ((1280, 800), (390, 844)):
            for scheme in ("light", "dark"):
                page.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                            {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 500})
                page.driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                                            {"features": [{"name": "prefers-color-scheme", "value": scheme}]})
                for part, script in (("top", "window.scrollTo(0, 0)"),
                                     ("results", "document.getElementById('results-title').scrollIntoView()"),
                                     ("end", "window.scrollTo(0, document.body.scrollHeight)")):
                    page.js(script)
                    if part == "top":
                        # Tabbed to from the heading, to show the picker button's focus ring.
                        page.driver.find_element("tag name", "h1").click()
                        page.driver.switch_to.active_element.send_keys(Keys.TAB)
                    page.js_async("await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))")
                    page.driver.save_screenshot(os.path.join(folder, f"{width}x{height}-{scheme}-{part}.png"))
    finally:
        page.close()
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    global NATIVE, PAGE_DIR
    args = sys.argv[1:]
    shots = ""
    if "--screenshots" in args:
        at = args.index("--screenshots")
        shots = args[at + 1]
        del args[at : at + 2]
    NATIVE, PAGE_DIR = os.path.abspath(args[0]), os.path.abspath(args[1])
    if shots:
        take_screenshots(shots)
        return 0
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(PageTest)
    return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
