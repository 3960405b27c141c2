#!/usr/bin/env python3
"""Refuses an include that points up the house's layers.

Each folder under src/ has a rank; a file may include headers of its own
folder and of folders ranked below it, never above. The two servers may use
only the core. Run with the source tree's root as the argument; prints every
offending line and exits 1 when there is one.
"""
import pathlib
import re
import sys

# Lowest first: each folder builds on those before it.
LAYERS = [
    "core",       # errors, JSON readers, atomic files, digests, text rules, clock, HTTPS
    "platform",   # the system services the app stands on
    "booktext",   # a book's text page by page, pages made comparable, phrase matching
    "ui",         # the look and the widget kit every screen uses
    "costs",      # the cost ledger and its screens
    "storage",    # stored records and the profile store
    "notes",      # the reader's notes per book file and their anchoring
    "export",     # answers leaving the app: Markdown, PDF, the reference list
    "answering",  # the model gateway and the grounded answer pipeline
    "imports",    # the knowledge-base client, the import controller and pane
    "quotes",     # the page texts of book files, quote location and checks
    "shelfindex", # the shelf's full-text index
    "reading",    # the reader, the PDF view, the source panes, the split workspace
    "accounts",   # local password, phone session, gate and account screens
    "books",      # renaming and deleting books
    "settings",   # the settings pane
    "home",       # the home screen: shelf, composer, answers
    "app",        # the composition of the signed-in app and its entry
    "host",       # the host program
]
RANK = {name: i for i, name in enumerate(LAYERS)}

# Programs beside the app: which folders of src/ they may use.
SERVERS = {"service": {"core"}, "standin": {"core", "booktext"}}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"')


def offences(root: pathlib.Path):
    for path in sorted(root.glob("src/*/**/*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        folder = path.relative_to(root / "src").parts[0]
        if folder not in RANK:
            yield f"{path.relative_to(root)}: folder '{folder}' has no layer"
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if target in RANK and RANK[target] > RANK[folder]:
                yield (f"{path.relative_to(root)}:{number}: {folder} may not include "
                       f"{target} (a higher layer)")
    for server, allowed in SERVERS.items():
        for path in sorted((root / server).glob("**/*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                match = INCLUDE.match(line)
                if match and match.group(1) in RANK and match.group(1) not in allowed:
                    yield (f"{path.relative_to(root)}:{number}: the {server} program may use "
                           f"only {', '.join(sorted(allowed))} from src/")


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    found = list(offences(root))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) against the layers (tools/check_layers.py)")
        return 1
    print("includes follow the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
