"""The figures bench/web prints; see there."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
from browser import Page  # noqa: E402

USUAL = 3146240


def main():
    native, page_dir, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    work = tempfile.mkdtemp(prefix="tovrast-bench-web-")
    image = bytearray(USUAL)
    image[0x101C0 : 0x101C0 + 15] = b"MOTHER-2       "
    given = os.path.join(work, "bench.smc")
    with open(given, "wb") as out:
        out.write(image)

    page = Page(page_dir)
    try:
        page.take_requests()
        page.requests.clear()
        page.open()
        loaded = sorted({url[len(page.origin):] for url in page.take_requests() if url.startswith(page.origin)})
        weights = {url: os.path.getsize(os.path.join(page_dir, url.lstrip("/") or "index.html")) for url in loaded}
        page_ms = []
        for run in range(runs + 1):
            page.js("document.getElementById('results').replaceChildren()")
            page.give_files([given])
            [result] = page.wait_results(1)
            if result["lines"] != "Mother 2 ROM loaded. Expanding.\n4194816 bytes":
                raise SystemExit(f"unexpected result: {result}")
            if run > 0:  # the first warms the browser up
                page_ms.append(float(result["ms"]))
    finally:
        page.close()

    native_ms = []
    copy = os.path.join(work, "native.smc")
    for _ in range(runs):
        shutil.copyfile(given, copy)
        started = time.perf_counter()
        subprocess.run([native, copy], check=True, stdout=subprocess.DEVNULL)
        native_ms.append((time.perf_counter() - started) * 1000)
    shutil.rmtree(work, ignore_errors=True)

    print("| file | bytes |")
    print("|---|---|")
    for url, size in weights.items():
        print(f"| {url} | {size:,} |")
    print(f"| all {len(weights)} files | {sum(weights.values()):,} ({sum(weights.values()) / 1024:.1f} KiB) |")
    print()
    page_median, native_median = statistics.median(page_ms), statistics.median(native_ms)
    print(f"| {USUAL:,}-byte image, median of {runs} | page: given to shown | command line: whole run | ratio |")
    print("|---|---|---|---|")
    print(f"| wall time | {page_median:.1f} ms (min {min(page_ms):.1f}, max {max(page_ms):.1f}) "
          f"| {native_median:.1f} ms | {page_median / native_median:.1f} |")


if __name__ == "__main__":
    main()
