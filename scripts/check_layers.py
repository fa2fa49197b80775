#!/usr/bin/env python3
"""Checks the layering of the source folders.

1. No library folder includes a header of a folder above it. The order, lowest first:
       platform/rtl < platform/<area> < fiscal < dfe < cte < reports
                    < engine/core < engine/storage < engine/expr < engine/dataset < engine/sql
                    < app
   The engine folders use only the platform layers and lower engine folders; app uses everything;
   the platform areas may use one another. A folder below engine/<folder> (engine/storage/disk)
   is part of that layer.
2. Every source file lies in a folder named here: a library folder above, or one of the folders
   that hold no library (tests, bench, fuzz, resources, scripts, cmake). A source anywhere else
   is a fault, so that a new folder cannot slip past the order unseen.
3. The top CMakeLists.txt adds the library folders lowest first.
4. Every library names in target_link_libraries the libraries of the folders it includes.

Usage: check_layers.py [source root]. Prints each fault as file:line: text; exit status 1 when
there is one.
"""
import os
import re
import sys

ORDER = ["platform/rtl", "platform/*", "fiscal", "dfe", "cte", "reports", "engine/core",
         "engine/storage", "engine/expr", "engine/dataset", "engine/sql", "app"]
ENGINE = ("engine/core", "engine/storage", "engine/expr", "engine/dataset", "engine/sql")
# Top folders that hold sources but no layered library: their own rules, not checked here.
UNLAYERED = ("tests", "bench", "fuzz", "resources", "scripts", "cmake")
# Never walked: version control and build output.
IGNORED = re.compile(r"^(\..*|build.*|out)$")
SOURCE_EXT = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(path):
    """The layered folder holding a repository path, or None."""
    parts = path.split("/")
    if len(parts) < 2:
        return None
    if parts[0] in ("platform", "engine"):
        if len(parts) < 3:
            return None
        return parts[0] + "/" + parts[1]
    return parts[0] if parts[0] in ORDER else None


def rank(folder):
    if folder == "platform/rtl":
        return 0
    if folder.startswith("platform/"):
        return 1
    return ORDER.index(folder) if folder in ORDER else None


def may_use(user, used):
    """Whether folder `user` may include from folder `used`."""
    if user == used:
        return True
    ru, rd = rank(user), rank(used)
    if ru is None or rd is None:
        return True  # not a layered folder
    if user in ENGINE and not (used.startswith("platform/") or used in ENGINE):
        return False
    return rd <= ru


def known(folder):
    return folder is not None and (folder in ORDER or folder in ENGINE or
                                   folder.startswith("platform/"))


def sources(root):
    """Every source file under root, as a repository path, build folders left out."""
    for dirpath, dirs, files in os.walk(root):
        if dirpath == root:
            dirs[:] = [d for d in dirs if not IGNORED.match(d)]
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_EXT):
                yield os.path.join(dirpath, name)


def check_includes(root, faults):
    uses = {}  # folder -> set of folders it includes
    unknown = {}  # folder -> first source found in it
    for path in sources(root):
        dirpath = os.path.dirname(path)
        rel = os.path.relpath(path, root).replace(os.sep, "/")
        if rel.split("/")[0] in UNLAYERED:
            continue
        user = folder_of(rel)
        if not known(user):
            folder = os.path.dirname(rel) or "."
            unknown.setdefault(folder, rel)
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1)
                # A name beside the file stays in its folder.
                if os.path.exists(os.path.join(dirpath, target)) and "/" not in target:
                    continue
                used = folder_of(target)
                if used is None:
                    continue
                if not known(used):
                    faults.append(f"{rel}:{number}: {user} includes {target}, "
                                  f"from {used}, a folder the layering does not know")
                    continue
                uses.setdefault(user, set()).add(used)
                if not may_use(user, used):
                    faults.append(f"{rel}:{number}: {user} includes {target}, "
                                  f"from {used}, which it may not use")
    for folder, rel in sorted(unknown.items()):
        faults.append(f"{rel}: source in folder {folder}, which the layering does not know "
                      f"(add it to scripts/check_layers.py and the top CMakeLists.txt)")
    return uses


def cmake_text(path):
    with open(path, encoding="utf-8") as f:
        # Comments out, so that examples in them do not count.
        return re.sub(r"#[^\n]*", "", f.read())


def check_cmake(root, uses, faults):
    top = os.path.join(root, "CMakeLists.txt")
    text = cmake_text(top)
    # Folders named in the top file, in the order they appear.
    named = [w for w in re.findall(r"[A-Za-z_/]+", text) if w in ORDER or
             (w.startswith("platform/") and w.count("/") == 1) or w in ENGINE]
    last = -1
    for folder in named:
        r = rank(folder)
        if r is not None and r < last:
            faults.append(f"CMakeLists.txt: {folder} is added after a folder above it")
        last = max(last, r if r is not None else last)

    # Library name of each folder and what it links.
    libraries, links = {}, {}
    for folder in set(uses) | {f for s in uses.values() for f in s}:
        path = os.path.join(root, folder, "CMakeLists.txt")
        sources = [path] if os.path.exists(path) else []
        if folder == "platform/rtl":
            sources = [top]
        for source in sources:
            body = cmake_text(source)
            m = re.search(r"trelm_library\(\s*(\S+)\s+" + re.escape(folder) + r"\s*\)", body)
            if m:
                libraries[folder] = m.group(1)
                linked = set()
                for l in re.finditer(r"target_link_libraries\(\s*" + re.escape(m.group(1)) +
                                     r"\s+([^)]*)\)", body):
                    linked.update(l.group(1).split())
                links[folder] = linked
    for user, used in sorted(uses.items()):
        if user not in libraries:
            continue
        for folder in sorted(used - {user}):
            lib = libraries.get(folder)
            if lib and lib not in links.get(user, set()):
                faults.append(f"{user}/CMakeLists.txt: library {libraries[user]} includes from "
                              f"{folder} but does not link {lib}")


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    faults = []
    uses = check_includes(root, faults)
    check_cmake(root, uses, faults)
    for fault in faults:
        print(fault)
    if faults:
        print(f"layering: {len(faults)} fault(s)")
        return 1
    print("layering: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
