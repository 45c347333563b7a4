#!/usr/bin/env python3
"""Puts the page together: one HTML file holding the style and the page's
script, under a Content-Security-Policy that names each inline part by its
hash. The script is the page's modules bundled by esbuild with tovrast:build,
made here: the tool's runtime, its WebAssembly, the table of known dumps and
the page's words in every language of strings/, the WebAssembly and the words
stored deflated, in base64, and inflated by fflate as the page starts.

Writes the hosted page (index.html, sw.js, the manifest and the icons) into
--page-dir, and the same page as one file for use from disk (--single),
without the manifest and the worker, which a file opened from disk cannot have.

The build writes its arguments, one a line, to assemble.args in the build
folder; `assemble.py @assemble.args --dumps OTHER.json --page-dir ... --single
...` makes the same page with another table of dumps (later arguments win), and
`--strings FOLDER` with other tables of words.
"""

import argparse
import base64
import hashlib
import html
import json
import os
import re
import subprocess
import urllib.parse
import zlib

ICONS = ["icon-192.png", "icon-maskable-512.png"]
# The floor's browsers (web/.browserslistrc): esbuild writes nothing newer.
TARGET = ["chrome109", "edge109", "firefox115", "safari15.4", "ios15.4"]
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


def dumps_table(path):
    """The table as the page reads it, after the checks a wrong entry would fail."""
    table = json.loads(read(path))
    assert table["source"] and table["size"] > 0, path
    for dump in table["dumps"]:
        assert re.fullmatch(r"[0-9A-F]{8}", dump["crc32"]) and re.fullmatch(r"[0-9A-F]{40}", dump["sha1"]), dump
        assert dump["name"] and dump["says"], dump
    return json.dumps(table, ensure_ascii=False, separators=(",", ":"))


def string_tables(folder):
    """Every language's table of words, English first: the page's fallback and
    the words its HTML is written in."""
    names = sorted(name[:-5] for name in os.listdir(folder) if name.endswith(".json"))
    names.remove("en")
    return {name: json.loads(read(os.path.join(folder, name + ".json"))) for name in ["en"] + names}


def packed(data):
    """Raw deflate, then base64: as the page's tovrastUnpacked reads it."""
    squeeze = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    return base64.b64encode(squeeze.compress(data) + squeeze.flush()).decode("ascii")


def strings_data(tables):
    """Every language's words, each key written once: English's keys, then
    each language's words as a list in their order (null where a table lacks
    one), as JSON. Each language's keys would cost the page some 3.6 KB."""
    keys = list(tables["en"])
    for name, table in tables.items():
        assert set(table) <= set(keys), f"{name}: keys English lacks: {sorted(set(table) - set(keys))}"
    lists = {name: [table.get(key) for key in keys] for name, table in tables.items()}
    return json.dumps([keys, lists], ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def english(template, table):
    """The HTML in English before the script runs: the elements the script
    writes (data-t="key"), empty in the template, and {{key}} in attributes."""
    escape = lambda key: html.escape(table[key])
    template = re.sub(r'(<(\w+)\b[^>]*\bdata-t="([^"]+)"[^>]*>)(</\2>)',
                      lambda m: m.group(1) + escape(m.group(3)) + m.group(4), template)
    return re.sub(r"\{\{([a-z.]+)\}\}", lambda m: escape(m.group(1)), template)


def notice(modules):
    """fflate's licence notice, for the page's script to begin with (minifying drops comments)."""
    package = os.path.join(modules, "fflate")
    version = json.loads(read(os.path.join(package, "package.json")))["version"]
    return f"/*! fflate {version}, MIT License, {read(os.path.join(package, 'LICENSE')).splitlines()[2].strip()} */"


def node(args, step, text, *more):
    """A step of the build that runs on Node.js (web/bundle.mjs says which)."""
    done = subprocess.run([args.node, os.path.join(args.web, "bundle.mjs"), args.modules, step, *more],
                          input=text.encode("utf-8"), stdout=subprocess.PIPE, check=True)
    return done.stdout.decode("utf-8")


def main():
    parser = argparse.ArgumentParser(fromfile_prefix_chars="@")
    for name in ["version", "web", "svg", "runtime", "wasm", "modules", "node", "dumps", "page-dir", "single"]:
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--strings", help="the folder of the tables of words (strings/ of --web unless given)")
    parser.add_argument("--keep", action="append", default=[], help="a part made a global by its name, for the benchmark to call")
    args = parser.parse_args()
    web = args.web
    style = node(args, "style", read(os.path.join(web, "style.css")))
    tables = string_tables(args.strings or os.path.join(web, "strings"))
    # The tool's runtime in a function of its own, so that its text can start
    # the workers too; createTovrast a global, by which the page's tests put a
    # fault into a run.
    built = "\n".join([f"export const TovrastWasm = '{packed(read(args.wasm, 'rb'))}';",
                       f"export const TovrastDumps = {dumps_table(args.dumps)};",
                       f"export const TovrastWords = '{packed(strings_data(tables))}';",
                       f"export function tovrastRuntime() {{\n{read(args.runtime)}\nreturn createTovrast;\n}}",
                       "globalThis.createTovrast = tovrastRuntime();"])
    script = notice(args.modules) + "\n" + node(args, "script", built, web, ",".join(TARGET), *args.keep)
    if "</script" in script.lower() or "</style" in style.lower():
        raise SystemExit("assemble.py: an inline part would end its element early")
    csp = "; ".join([
        "default-src 'none'",
        f"script-src {digest(script)} 'wasm-unsafe-eval'",
        f"style-src {digest(style)}",
        "img-src 'self' data:",
        "manifest-src 'self'",
        "worker-src 'self' blob:",
        "base-uri 'none'",
        "form-action 'none'",
    ])
    # The favicon is the drawing itself, so that the single file needs no other.
    drawing = re.sub(r"<!--.*?-->", "", read(args.svg), flags=re.S)
    drawing = re.sub(r"<\?xml[^>]*\?>", "", drawing)
    drawing = re.sub(r"\s+", " ", drawing).replace("> <", "><").strip().replace('"', "'")
    icon = "data:image/svg+xml," + urllib.parse.quote(drawing, safe=" /=:,'.-")
    template = english(read(os.path.join(web, "index.html")), tables["en"])
    values = {"CSP": csp, "ICON": icon, "STYLE": style, "SCRIPT": script, "VERSION": args.version}
    hosted = fill(template, dict(values, MANIFEST=f'<link rel="manifest" href="{MANIFEST}">\n'))
    alone = fill(template, dict(values, MANIFEST=""))

    page_dir = args.page_dir
    os.makedirs(page_dir, exist_ok=True)
    # The folder holds the page and nothing else, such as a file of an older build.
    for name in set(os.listdir(page_dir)) - {"index.html", "sw.js", MANIFEST, *ICONS}:
        os.remove(os.path.join(page_dir, name))
    write(os.path.join(page_dir, "index.html"), hosted)
    # Both without their comments and spaces, as the page's script is.
    manifest = json.dumps(json.loads(read(os.path.join(web, MANIFEST))), ensure_ascii=False, separators=(",", ":"))
    write(os.path.join(page_dir, MANIFEST), manifest)
    for name in ICONS:
        write(os.path.join(page_dir, name), read(os.path.join(web, name), "rb"))
    cached = ["./", MANIFEST] + ICONS
    files = hashlib.sha256()
    for name in ["index.html"] + cached[1:]:
        files.update(read(os.path.join(page_dir, name), "rb"))
    worker = fill(read(os.path.join(web, "sw.js")),
                  {"VERSION": args.version, "HASH": files.hexdigest()[:16], "FILES": json.dumps(cached)})
    write(os.path.join(page_dir, "sw.js"), node(args, "worker", worker))
    write(args.single, alone)


if __name__ == "__main__":
    main()
