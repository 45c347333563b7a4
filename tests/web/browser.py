"""Headless Chromium on the built page, served on 127.0.0.1 by a server of our own.

Shared by the browser tests and the web benchmark.
"""

import base64
import functools
import json
import http.server
import os
import shutil
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Page:
    """The page in a fresh browser profile; every request it made is in `requests`."""

    def __init__(self, page_dir):
        self.scratch = tempfile.mkdtemp(prefix="tovrast-web-")
        self.downloads = os.path.join(self.scratch, "downloads")
        os.mkdir(self.downloads)
        handler = functools.partial(Quiet, directory=page_dir)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        try:
            self.driver = self._start_browser()
        except BaseException:
            self.server.shutdown()
            raise
        self.requests = []

    def _start_browser(self):
        for name in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TMPDIR"):
            path = os.path.join(self.scratch, name.lower())
            os.makedirs(path, exist_ok=True)
            os.environ[name] = path
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     # A container's small /dev/shm would otherwise crash the tab.
                     "--disable-dev-shm-usage",
                     f"--user-data-dir={os.path.join(self.scratch, 'profile')}", "--window-size=1280,800"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
        driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        driver.set_script_timeout(60)
        driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                               {"behavior": "allow", "downloadPath": self.downloads})
        return driver

    def close(self):
        try:
            self.driver.quit()
        finally:
            self.server.shutdown()
            self.server.server_close()
            shutil.rmtree(self.scratch, ignore_errors=True)

    def open(self):
        self.driver.get(self.origin + "/")
        self.wait(lambda: self.js("return document.getElementById('status').textContent").startswith("Ready"))

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def js_async(self, script, *args):
        """Runs `script` as the body of an async function; its result is returned."""
        wrapped = ("const done = arguments[arguments.length - 1];"
                   f"(async (...args) => {{ {script} }})(...Array.from(arguments).slice(0, -1))"
                   ".then(done, (error) => done({error: String(error)}));")
        result = self.driver.execute_async_script(wrapped, *args)
        if isinstance(result, dict) and "error" in result:
            raise AssertionError(f"in the page: {result['error']}")
        return result

    def wait(self, condition, timeout=30, what="the page"):
        end = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > end:
                raise AssertionError(f"timed out waiting for {what}")
            time.sleep(0.02)

    def give_files(self, paths):
        """Chooses the files through the page's file input, as a browser without handles would."""
        found = self.driver.execute_cdp_cmd("Runtime.evaluate", {"expression": "document.getElementById('files')"})
        self.driver.execute_cdp_cmd("DOM.setFileInputFiles",
                                    {"files": list(paths), "objectId": found["result"]["objectId"]})

    def drag(self, paths=(), items=()):
        """One real drag and drop onto the page through the DevTools protocol."""
        data = {"items": list(items), "files": list(paths), "dragOperationsMask": 1}
        for kind in ("dragEnter", "dragOver", "drop"):
            self.driver.execute_cdp_cmd("Input.dispatchDragEvent", {"type": kind, "x": 400, "y": 200, "data": data})

    def results(self):
        """Each result on the page: its state, name, the tool's lines, the sentence, the picture and the save button."""
        return self.js("""
            return [...document.querySelectorAll('#results > li')].map((item) => ({
                state: item.dataset.state,
                ms: item.dataset.ms,
                name: item.querySelector('.name')?.textContent,
                lines: item.querySelector('.lines')?.textContent ?? null,
                meaning: item.querySelector('.meaning')?.textContent,
                picture: item.querySelector('.picture')?.textContent ?? null,
                // Each bar's parts, as fractions of the bar's width.
                bars: [...item.querySelectorAll('.track')].map((track) => [...track.children].map(
                    (part) => part.getBoundingClientRect().width / track.clientWidth)),
                save: item.querySelector('button.save')?.textContent ?? null,
                saved: item.querySelector('.saved')?.textContent ?? null,
            }));""")

    def wait_results(self, count):
        def ready():
            found = self.results()
            return found if len(found) >= count and all(r["state"] != "working" for r in found) else None
        return self.wait(ready, what=f"{count} results")

    def take_requests(self):
        """URLs the page asked for since the last call. The browser's own pages
        (a new tab's, loading in the background) are not the page's."""
        for entry in self.driver.get_log("performance"):
            if '"Network.requestWillBeSent"' in entry["message"]:
                params = json.loads(entry["message"])["message"]["params"]
                if params.get("documentURL", "").startswith(self.origin + "/"):
                    self.requests.append(params["request"]["url"])
        return self.requests

    def wait_download(self, name):
        """The bytes of the finished download `name`, taken out of the downloads folder."""
        path = os.path.join(self.downloads, name)
        self.wait(lambda: os.path.exists(path) and not any(n.endswith(".crdownload") for n in os.listdir(self.downloads)),
                  what=f"the download of {name}")
        with open(path, "rb") as saved:
            data = saved.read()
        os.remove(path)
        return data


def to_base64(data):
    return base64.b64encode(data).decode("ascii")


def from_base64(text):
    return base64.b64decode(text)
