#!/usr/bin/env python3
"""Puts the page together: one HTML file holding the style, the tool's runtime,
its WebAssembly (base64) and the page's script, under a Content-Security-Policy
that names each inline part by its hash.

Writes the hosted page (index.html, sw.js, the manifest and the icons) into
PAGE_DIR, and the same page as one file for use from disk, without the manifest
and the worker, which a file opened from disk cannot have.

Usage: assemble.py VERSION WEB_SOURCE_DIR ICON_SVG RUNTIME_JS WASM PAGE_DIR SINGLE_FILE
"""

import base64
import hashlib
import json
import os
import re
import sys
import urllib.parse

ICONS = ["icon-192.png", "icon-512.png"]
MANIFEST = "manifest.webmanifest"


def read(path, mode="r"):
    with open(path, mode, **({} if "b" in mode else {"encoding": "utf-8"})) as source:
        return source.read()


def write(path, text):
    with open(path, "wb") as out:
        out.write(text.encode("utf-8") if isinstance(text, str) else text)


def digest(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode("ascii") + "'"


def fill(template, values):
    def one(match):
        return values[match.group(1)]
    return re.sub(r"@([A-Z]+)@", one, template)


def main():
    version, web, svg, runtime, wasm, page_dir, single = sys.argv[1:8]
    style = read(os.path.join(web, "style.css")).strip()
    wasm64 = base64.b64encode(read(wasm, "rb")).decode("ascii")
    script = (read(runtime).strip() + f"\nconst TovrastWasm = '{wasm64}';\n" + read(os.path.join(web, "app.js")).strip())
    if "</script" in script.lower() or "</style" in style.lower():
        raise SystemExit("assemble.py: an inline part would end its element early")
    csp = "; ".join([
        "default-src 'none'",
        f"script-src {digest(script)} 'wasm-unsafe-eval'",
        f"style-src {digest(style)}",
        "img-src 'self' data:",
        "manifest-src 'self'",
        "worker-src 'self'",
        "base-uri 'none'",
        "form-action 'none'",
    ])
    # The favicon is the drawing itself, so that the single file needs no other.
    drawing = re.sub(r"<!--.*?-->", "", read(svg), flags=re.S)
    drawing = re.sub(r"<\?xml[^>]*\?>", "", drawing)
    drawing = re.sub(r"\s+", " ", drawing).replace("> <", "><").strip().replace('"', "'")
    icon = "data:image/svg+xml," + urllib.parse.quote(drawing, safe=" /=:,'.-")
    template = read(os.path.join(web, "index.html"))
    values = {"CSP": csp, "ICON": icon, "STYLE": style, "SCRIPT": script, "VERSION": version}
    hosted = fill(template, dict(values, MANIFEST=f'<link rel="manifest" href="{MANIFEST}">\n'))
    alone = fill(template, dict(values, MANIFEST=""))

    os.makedirs(page_dir, exist_ok=True)
    write(os.path.join(page_dir, "index.html"), hosted)
    write(os.path.join(page_dir, MANIFEST), read(os.path.join(web, MANIFEST)))
    for name in ICONS:
        write(os.path.join(page_dir, name), read(os.path.join(web, name), "rb"))
    cached = ["./", MANIFEST] + ICONS
    files = hashlib.sha256()
    for name in ["index.html"] + cached[1:]:
        files.update(read(os.path.join(page_dir, name), "rb"))
    worker = fill(read(os.path.join(web, "sw.js")),
                  {"VERSION": version, "HASH": files.hexdigest()[:16], "FILES": json.dumps(cached)})
    write(os.path.join(page_dir, "sw.js"), worker)
    write(single, alone)


if __name__ == "__main__":
    main()
