#!/usr/bin/env python3
"""Puts the page together: one HTML file holding the style, the tool's runtime,
its WebAssembly, the table of known dumps, the page's words in every language
of strings/ and the page's script, under a Content-Security-Policy that names
each inline part by its hash. The WebAssembly and the words are stored
deflated, in base64, and inflated by fflate as the page starts.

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
# The page's script, in the order it runs: the parts first, each after those
# it uses, the flow that uses them last.
# FFLATE, made from the package, comes first: the words are inflated by it
# before words.js, the WebAssembly in tool.js, a zip's entries in zip.js.
FFLATE = "fflate"
WORDS = "words"
SCRIPTS = [FFLATE, WORDS, "words.js", "sums.js", "zip.js", "header.js", "tool.js", "names.js", "patching.js", "plan.js", "rows.js", "make.js", "flow.js"]
# What the page takes of fflate: the rest is left out when terser drops what
# nothing uses.
FFLATE_USED = ["Inflate"]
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


# A part stored by packed(), and the words (TovrastWords) made into
# TovrastStrings, a table a language, as the page starts. One push of all of
# it gives the inflater's whole output in one piece.
WORDS_SCRIPT = """
function tovrastUnpacked(text) {
  const data = atob(text);
  const bytes = new Uint8Array(data.length);
  for (let i = 0; i < data.length; i++) bytes[i] = data.charCodeAt(i);
  let out = null;
  new tovrastFflate.Inflate((all) => { out = all; }).push(bytes, true);
  return out;
}
const TovrastStrings = (([keys, lists]) => Object.fromEntries(Object.entries(lists).map(([name, list]) =>
  [name, Object.fromEntries(keys.map((key, i) => [key, list[i]]).filter((pair) => pair[1] !== null))])))(
  JSON.parse(new TextDecoder().decode(tovrastUnpacked(TovrastWords))));
"""


def english(template, table):
    """The HTML in English before the script runs: the elements the script
    writes (data-t="key"), empty in the template, and {{key}} in attributes."""
    escape = lambda key: html.escape(table[key])
    template = re.sub(r'(<(\w+)\b[^>]*\bdata-t="([^"]+)"[^>]*>)(</\2>)',
                      lambda m: m.group(1) + escape(m.group(3)) + m.group(4), template)
    return re.sub(r"\{\{([a-z.]+)\}\}", lambda m: escape(m.group(1)), template)


def fflate(modules):
    """fflate's browser build as a part of the page: its top-level names in a
    scope of their own, giving tovrastFflate with the functions the page uses
    and nothing else reachable; and its licence's notice, for the page's
    script to begin with (minifying drops comments)."""
    package = os.path.join(modules, "fflate")
    version = json.loads(read(os.path.join(package, "package.json")))["version"]
    source = read(os.path.join(package, "esm", "browser.js"))
    for name in FFLATE_USED:
        assert re.search(rf"^export (function {name}\(|\{{ {name} \}};)", source, re.M), f"fflate {version} has no {name}"
    # Its exports are declarations ("export function f") and lists ("export { A };").
    source = re.sub(r"^export \{[^}]*\};?$", "", source, flags=re.M)
    source = re.sub(r"^export (function|var|const|let|class) ", r"\1 ", source, flags=re.M)
    assert not re.search(r"^\s*(export|import)\b", source, re.M), "fflate: an export or import left"
    notice = read(os.path.join(package, "LICENSE")).splitlines()[2].strip()
    return (f"const tovrastFflate = (() => {{\n{source}\nreturn {{ {', '.join(FFLATE_USED)} }};\n}})();",
            f"/*! fflate {version}, MIT License, {notice} (its {', '.join(FFLATE_USED)} only) */")


def minify(node, modules, script, keep=()):
    """The script with terser's compression and short names, those the parts
    share (tovrastWords and the like) too: the script is the page's only one,
    so nothing outside it names them (870 bytes). The tool's runtime keeps its
    name, createTovrast, by which the page's tests put a fault into a run;
    `keep` names more, which the benchmark calls."""
    terser = os.path.join(modules, "terser", "bin", "terser")
    reserved = ",".join(f"'{name}'" for name in ["createTovrast", *keep])
    done = subprocess.run([node, terser, "--compress", "passes=3", "--mangle", f"reserved=[{reserved}]", "--toplevel", "--ecma", "2020"],
                          input=script.encode("utf-8"), stdout=subprocess.PIPE, check=True)
    return done.stdout.decode("utf-8").strip()


def minify_style(node, modules, style):
    """The style sheet without its comments and spaces, by csso; its rules
    kept in their order and as written (no restructuring)."""
    program = ("const csso = require(process.argv[1]); let css = '';"
               "process.stdin.on('data', (part) => { css += part; });"
               "process.stdin.on('end', () => process.stdout.write(csso.minify(css, { restructure: false }).css));")
    done = subprocess.run([node, "-e", program, os.path.join(modules, "csso")],
                          input=style.encode("utf-8"), stdout=subprocess.PIPE, check=True)
    return done.stdout.decode("utf-8").strip()


def main():
    parser = argparse.ArgumentParser(fromfile_prefix_chars="@")
    for name in ["version", "web", "svg", "runtime", "wasm", "modules", "node", "dumps", "page-dir", "single"]:
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--strings", help="the folder of the tables of words (strings/ of --web unless given)")
    parser.add_argument("--keep", action="append", default=[], help="a part's name kept as it is, for the benchmark to call")
    args = parser.parse_args()
    web = args.web
    style = minify_style(args.node, args.modules, read(os.path.join(web, "style.css")))
    inflater, notice = fflate(args.modules)
    # The tool's runtime in a function of its own, so that its text can
    # start the patcher's worker too.
    runtime = f"function tovrastRuntime() {{\n{read(args.runtime)}\nreturn createTovrast;\n}}\nvar createTovrast = tovrastRuntime();"
    own = {FFLATE: inflater, WORDS: WORDS_SCRIPT}
    parts = [runtime] + [own[name] if name in own else read(os.path.join(web, name)) for name in SCRIPTS]
    code = notice + "\n" + minify(args.node, args.modules, "\n".join(part.strip() for part in parts), args.keep)
    tables = string_tables(args.strings or os.path.join(web, "strings"))
    script = "\n".join([f"const TovrastWasm='{packed(read(args.wasm, 'rb'))}';", f"const TovrastDumps={dumps_table(args.dumps)};",
                        f"const TovrastWords='{packed(strings_data(tables))}';", code])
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
    write(os.path.join(page_dir, "sw.js"), minify(args.node, args.modules, worker))
    write(args.single, alone)


if __name__ == "__main__":
    main()
