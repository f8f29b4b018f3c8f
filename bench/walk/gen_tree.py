#!/usr/bin/env python3
"""Writes a deterministic repository-like tree for the walker benchmark.

About 100,000 files in about 10,000 directories: 10 packages of 10 modules,
each module holding 10 directories of 9 to 10 leaf directories, with
.gitignore files at the root, in every package, in some modules and in some
deep directories, plus ignored directories (node_modules, build output) that
a walker must not enter.

Usage: gen_tree.py DIR
"""
import os
import random
import sys

ROOT_IGNORE = """# dependencies
node_modules/
/dist
# build output
build/
out/
*.o
*.a
!keep/*.o
# logs and temporaries
*.log
!important.log
*.tmp
*.sw[op]
.cache/
coverage/
**/generated/**
docs/**/*.pdf
[Tt]humbs.db
.DS_Store
*.pyc
__pycache__/
/config/local.*
.env
.env.*
!.env.example
"""

PACKAGE_IGNORE = """*.gen.ts
!index.gen.ts
local/
/tmp-*
*.bak
"""

MODULE_IGNORE = """snapshots/
*.snap
!keep.snap
"""

DEEP_IGNORE = """!debug.log
fixtures/large/
*.min.js
"""

EXTS = [".ts", ".ts", ".ts", ".js", ".go", ".py", ".md", ".json", ".c", ".h",
        ".log", ".tmp", ".o", ".snap", ".min.js", ".gen.ts", ".txt", ".yaml"]


def write(path, content=""):
    with open(path, "w") as f:
        f.write(content)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = sys.argv[1]
    rng = random.Random(20261216)
    os.makedirs(root, exist_ok=True)
    write(os.path.join(root, ".gitignore"), ROOT_IGNORE)
    files = dirs = 0

    def fill(d, count):
        nonlocal files
        for i in range(count):
            ext = EXTS[rng.randrange(len(EXTS))]
            write(os.path.join(d, "f%02d%s" % (i, ext)), "x")
            files += 1

    def ignored_dir(d, name, count):
        nonlocal files, dirs
        p = os.path.join(d, name)
        os.makedirs(p, exist_ok=True)
        dirs += 1
        for i in range(count):
            write(os.path.join(p, "dep%02d.js" % i), "x")
            files += 1

    for p in range(10):
        pkg = os.path.join(root, "packages", "pkg%02d" % p)
        os.makedirs(pkg, exist_ok=True)
        dirs += 1
        write(os.path.join(pkg, ".gitignore"), PACKAGE_IGNORE)
        fill(pkg, 8)
        ignored_dir(pkg, "node_modules", 40)
        for m in range(10):
            mod = os.path.join(pkg, "mod%02d" % m)
            os.makedirs(mod, exist_ok=True)
            dirs += 1
            if m % 3 == 0:
                write(os.path.join(mod, ".gitignore"), MODULE_IGNORE)
            fill(mod, 6)
            if m % 4 == 0:
                ignored_dir(mod, "build", 10)
            for s in range(10):
                sub = os.path.join(mod, "dir%02d" % s)
                os.makedirs(sub, exist_ok=True)
                dirs += 1
                fill(sub, 4)
                leaves = 9 + (s % 2)
                for leaf in range(leaves):
                    ld = os.path.join(sub, "leaf%02d" % leaf)
                    os.makedirs(ld, exist_ok=True)
                    dirs += 1
                    if (p + m + s + leaf) % 37 == 0:
                        write(os.path.join(ld, ".gitignore"), DEEP_IGNORE)
                    fill(ld, 9 + rng.randrange(3))
    print("%d files in %d directories under %s" % (files, dirs, root))
    return 0


if __name__ == "__main__":
    sys.exit(main())
