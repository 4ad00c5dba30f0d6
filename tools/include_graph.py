#!/usr/bin/env python3
"""The include graph between the directories of src/.

    tools/include_graph.py [ROOT]           prints the matrix: row includes column, by count
    tools/include_graph.py --check [ROOT]   fails on an include of a higher layer, naming it

The layer order is the list VELMORA_LAYERS in ROOT/CMakeLists.txt, lowest first; src/main.cpp
belongs to the top layer. Without that list the directories are shown in name order and
--check has nothing to hold them to.
"""
import collections
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]+"')
LAYERS = re.compile(r'set\(\s*VELMORA_LAYERS\s+([^)]*)\)')


def declared_layers(root):
    try:
        with open(os.path.join(root, 'CMakeLists.txt'), encoding='utf-8') as f:
            m = LAYERS.search(f.read())
    except OSError:
        return []
    return m.group(1).split() if m else []


def source_files(src, dirs, top):
    """(directory, path) of every source file; files directly in src/ count as `top`."""
    for name in sorted(os.listdir(src)):
        path = os.path.join(src, name)
        if os.path.isfile(path) and top:
            yield top, path
    for d in dirs:
        for dirpath, _, files in os.walk(os.path.join(src, d)):
            for f in sorted(files):
                if f.endswith(('.cpp', '.h', '.S')):
                    yield d, os.path.join(dirpath, f)


def includes(path):
    """(line number, included directory, line) of every include with a directory part."""
    with open(path, encoding='utf-8', errors='replace') as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1), line.strip()


def main(argv):
    check = '--check' in argv
    args = [a for a in argv if a != '--check']
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    src = os.path.join(root, 'src')
    present = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    layers = declared_layers(root)
    dirs = [d for d in layers if d in present or d == layers[-1]] if layers else present
    dirs += [d for d in present if d not in dirs]
    rank = {d: i for i, d in enumerate(layers)}
    top = layers[-1] if layers else None

    counts = collections.Counter()
    faults = []
    for d, path in source_files(src, [d for d in dirs if d in present], top):
        for number, target, line in includes(path):
            if target == d or target not in dirs:
                continue
            counts[(d, target)] += 1
            if check and (d not in rank or target not in rank or rank[target] > rank[d]):
                rel = os.path.relpath(path, root)
                faults.append(f'{rel}:{number}: {line}: {target}/ is not below {d}/')

    if check:
        if not layers:
            print('no VELMORA_LAYERS list in CMakeLists.txt', file=sys.stderr)
            return 1
        for fault in faults:
            print(fault, file=sys.stderr)
        if faults:
            print(f'{len(faults)} include(s) against the layer order: ' + ' < '.join(layers),
                  file=sys.stderr)
            return 1
        print('layer order held: ' + ' < '.join(layers))
        return 0

    width = max(len(d) for d in dirs)
    print(' ' * width + ' ' + ' '.join(f'{d[:4]:>4}' for d in dirs))
    for a in dirs:
        cells = (str(counts[(a, b)]) if counts[(a, b)] else '.' for b in dirs)
        print(f'{a:<{width}} ' + ' '.join(f'{c:>4}' for c in cells))
    upward = sum(n for (a, b), n in counts.items() if a in rank and b in rank and rank[b] > rank[a])
    print(f'rows include columns; {sum(counts.values())} includes between directories'
          + (f', {upward} of them upward' if layers else ''))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
