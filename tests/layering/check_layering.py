#!/usr/bin/env python3
"""Fails when a dependency between vlapp's folders points up or sideways.

Usage: check_layering.py <source dir> <link graph (.dot from cmake --graphviz)>

Every subsystem folder has a layer. A file may include headers of its own folder and of
folders on lower layers only, and a library may link libraries of its own folder and of
lower layers only; so the library graph has no cycles and reads from the top down.
Folders on one layer know nothing of each other. The programs on the top (updater/,
setupbeacon/, tools/) and the tests, benchmarks and fuzz targets are not checked.
"""

import pathlib
import re
import sys

LAYERS = {
    "config": 0,
    "platform": 0,
    "json": 1,
    "logging": 1,
    "cipher": 1,
    "network": 2,
    "update": 3,
    "vidora": 3,
    "bridge": 3,
    "shell": 4,
    "app": 5,
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cpp"}


def folder_of(relative_path):
    """The most specific layered folder holding the path, or None."""
    parts = pathlib.PurePosixPath(relative_path).parts
    for depth in range(len(parts) - 1, 0, -1):
        candidate = "/".join(parts[:depth])
        if candidate in LAYERS:
            return candidate
    return None


def may_depend(user, used):
    return used == user or LAYERS[used] < LAYERS[user]


def include_violations(source_dir):
    for path in sorted(source_dir.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(source_dir).as_posix()
        user = folder_of(relative)
        if user is None:
            continue
        for included in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            used = folder_of(included)
            if used is not None and not may_depend(user, used):
                yield f"{relative} includes {included} ({user} may not use {used})"


def library_folders(source_dir):
    """Maps each library declared in a layered folder to that folder."""
    declaration = re.compile(r"add_library\(\s*([A-Za-z0-9_]+)")
    folders = {}
    for cmake_file in source_dir.rglob("CMakeLists.txt"):
        folder = folder_of(cmake_file.relative_to(source_dir).as_posix())
        if folder is None:
            continue
        for name in declaration.findall(cmake_file.read_text(encoding="utf-8")):
            folders[name] = folder
    return folders


def link_violations(source_dir, graph_file):
    folders = library_folders(source_dir)
    text = graph_file.read_text(encoding="utf-8")
    labels = dict(re.findall(r'"(node\d+)"\s*\[\s*label\s*=\s*"([^"]+)"', text))
    for user_node, used_node in re.findall(r'"(node\d+)"\s*->\s*"(node\d+)"', text):
        user, used = labels.get(user_node), labels.get(used_node)
        if user in folders and used in folders and not may_depend(folders[user], folders[used]):
            yield f"{user} links {used} ({folders[user]} may not use {folders[used]})"
    if not labels:
        yield f"{graph_file} holds no targets"


def main():
    source_dir, graph_file = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    violations = list(include_violations(source_dir)) + list(link_violations(source_dir, graph_file))
    for violation in violations:
        print(violation)
    return 1 if violations else 0


if __name__ == "__main__":
    sys.exit(main())
