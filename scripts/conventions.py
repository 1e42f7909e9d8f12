#!/usr/bin/env python3
"""The conventions of the tree that hold themselves (CTest `conventions`).

    conventions.py [ROOT]

Reads the C and C++ files below ROOT (the repository, by default the parent of
this script's folder) and prints one line per breach, then exits 1 if there was
any:

- fopen: product code opens files through the platform layer (arFileOpen and
  the AR::Common::OS forms); only the platform layer itself, the host
  stand-ins in platform/ and the host programs (tools/, tests, test support,
  benchmarks, fuzz targets) call fopen.
- json: product code writes JSON through the shared writer
  (AR::Common::JsonWriter and the writers on it): no string literal that
  holds a quoted key and its colon (\"key\" :) outside the writer itself.
- sleep: a test waits through the shared test support
  (VkTest::becomesTrueWithin, returnsWithin; VkTest::pause for a pause on
  purpose): no sleep_for, sleep_until, usleep or nanosleep in tests or test
  support outside FirstParty/Common/testsupport.
- prefix: an include line says where its file is: every include prefix (the
  folder part of an include path below a product `include/` folder) is served
  by one folder. Bare headers directly in an `include/` folder are allowed only
  for the platform layer's C interface (FirstParty/Common/include) and the
  host stand-ins (platform/). The prefixes and bare headers in
  PENDING_PREFIXES and PENDING_BARE_HEADERS stand as they are; a folder that
  starts to serve one of them, or any other shared prefix or bare header, is a
  breach.
- key: each configuration key literal stands in one product file; others name
  it through its owner's constant. A key is a string literal (adjacent
  literals joined, as the compiler joins them) of dotted names below one of the
  configuration roots in CONFIG_ROOTS.
"""

import os
import re
import sys

SOURCE_SUFFIXES = ('.c', '.cc', '.cpp', '.h', '.hpp')
# Build trees and checkouts of other tools are not the tree.
SKIPPED_DIRS = {'.git', '.ci', 'data'}
# Folders of host programs: they run on the host only and may use its C library.
HOST_PARTS = ('tests', 'testsupport', 'bench', 'fuzz')
HOST_TOP = ('tools', 'platform')
PLATFORM_LAYER = 'FirstParty/Common/src/PL/'
JSON_WRITER = ('FirstParty/Common/include/AR/Common/JsonWriter.h', 'FirstParty/Common/src/JsonWriter.cpp')
SHARED_TEST_SUPPORT = 'FirstParty/Common/testsupport/'
# Bare headers directly in these include folders are the platform's C interfaces.
BARE_HEADER_ROOTS = ('FirstParty/Common/include',)
# The top nodes of the configuration trees whose keys the product reads.
CONFIG_ROOTS = ('SFConfig', 'Vesko', 'VIOCalib', 'Tracker3_5', 'HmdDeviceProfile', 'TrackerInterface',
                'ValidateTimestamps', 'DspClocksCfg', 'Test', 'Dump')
# The include prefixes that several folders serve today, with those folders, and
# the bare headers beyond the platform's. Every concept folder has its own
# sub-prefix (VIO/filter/StateManager.h); AR/Common stays shared by the two halves
# of the common runtime, the classes below the linear algebra and those on its
# types (MathTyped), one namespace split only by layering. Nothing may join them.
PENDING_PREFIXES = {
    'AR/Common': ('FirstParty/Common/MathTyped/include', 'FirstParty/Common/include'),
}
PENDING_BARE_HEADERS = ()
KEY = re.compile(r'^(%s)(\.[A-Za-z_][A-Za-z0-9_]*)+$' % '|'.join(CONFIG_ROOTS))
FOPEN = re.compile(r'\bfopen\s*\(')
SLEEP = re.compile(r'\b(sleep_for|sleep_until|usleep|nanosleep)\s*\(')
# A quoted key and its colon inside a literal, as the source spells it.
JSON_KEY = re.compile(r'\\"[A-Za-z_][A-Za-z0-9_ ]*\\"\s*:')


def source_files(root):
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not d.startswith('build')
                         and not (rel == '.' and d == 'scripts'))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, root).replace(os.sep, '/'), path


def is_host_code(rel):
    parts = rel.split('/')
    return parts[0] in HOST_TOP or any(p in HOST_PARTS for p in parts[:-1])


def is_test_code(rel):
    parts = rel.split('/')[:-1]
    return any(p in ('tests', 'testsupport') for p in parts)


def scan(text):
    """The code with comments and literals blanked (lines kept), and the string
    literals as (line, text) with adjacent literals joined."""
    code = []
    literals = []
    pending = None  # (line, text) of a literal that a next one may continue
    i, n, line = 0, len(text), 1
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            i = n if j < 0 else j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            line += text.count('\n', i, j)
            code.append('\n' * text.count('\n', i, j))
            i = j
        elif c == '"' or (c == 'R' and text.startswith('R"', i)):
            start_line = line
            if c == 'R':
                m = re.match(r'R"([^(\s]*)\(', text[i:])
                end = text.find(')' + m.group(1) + '"', i) if m else -1
                body = text[i + len(m.group(0)):end] if m and end >= 0 else ''
                j = (end + len(m.group(1)) + 2) if m and end >= 0 else n
            else:
                j = i + 1
                chars = []
                while j < n and text[j] != '"' and text[j] != '\n':
                    if text[j] == '\\' and j + 1 < n:
                        chars.append(text[j:j + 2])
                        j += 2
                    else:
                        chars.append(text[j])
                        j += 1
                body = ''.join(chars)
                j += 1
            line += text.count('\n', i, j)
            # A literal right after another continues it, as the compiler joins them.
            pending = (pending[0], pending[1] + body) if pending is not None else (start_line, body)
            code.append(' ')
            i = j
        elif c == "'":
            j = i + 1
            while j < n and text[j] != "'" and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            code.append(' ')
            i = j + 1
        else:
            if c == '\n':
                line += 1
            elif not c.isspace() and pending is not None:
                literals.append(pending)
                pending = None
            code.append(c)
            i += 1
    if pending is not None:
        literals.append(pending)
    return ''.join(code), literals


def line_of(code, offset):
    return code.count('\n', 0, offset) + 1


def include_roots(root):
    """The product `include/` folders: not below tests, test support, benchmarks,
    fuzz targets or host programs."""
    for folder, dirs, _ in os.walk(root):
        rel = os.path.relpath(folder, root).replace(os.sep, '/')
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not d.startswith('build'))
        if os.path.basename(folder) != 'include' or rel == '.':
            continue
        parts = rel.split('/')
        if parts[0] in HOST_TOP or any(p in HOST_PARTS for p in parts):
            continue
        dirs[:] = []
        yield rel, folder


def prefix_breaches(root):
    servers = {}
    bare = []
    for rel, folder in include_roots(root):
        for sub, _, files in os.walk(folder):
            headers = [f for f in files if f.endswith(('.h', '.hpp'))]
            if not headers:
                continue
            prefix = os.path.relpath(sub, folder).replace(os.sep, '/')
            if prefix == '.':
                if rel not in BARE_HEADER_ROOTS + PENDING_BARE_HEADERS:
                    bare.append('prefix: %s/%s is a bare header: give it its folder\'s prefix' % (rel, headers[0]))
                continue
            servers.setdefault(prefix, []).append(rel)
    breaches = sorted(bare)
    for prefix, folders in sorted(servers.items()):
        pending = PENDING_PREFIXES.get(prefix, ())
        if len(folders) > 1 and not set(folders) <= set(pending):
            breaches.append('prefix: "%s/" is served by %d folders: %s' % (prefix, len(folders), ', '.join(folders)))
    return breaches


def check(root):
    breaches = []
    key_files = {}
    for rel, path in source_files(root):
        with open(path, encoding='utf-8', errors='replace') as f:
            code, literals = scan(f.read())
        host = is_host_code(rel)
        if not host and not rel.startswith(PLATFORM_LAYER):
            for m in FOPEN.finditer(code):
                breaches.append('fopen: %s:%d opens a file past the platform layer (arFileOpen)' %
                                (rel, line_of(code, m.start())))
        if is_test_code(rel) and not rel.startswith(SHARED_TEST_SUPPORT):
            for m in SLEEP.finditer(code):
                breaches.append('sleep: %s:%d sleeps in a test (VkTest::becomesTrueWithin, or VkTest::pause '
                                'on purpose)' % (rel, line_of(code, m.start())))
        if not host:
            for line, text in literals:
                if JSON_KEY.search(text) and rel not in JSON_WRITER:
                    breaches.append('json: %s:%d formats JSON by hand (AR::Common::JsonWriter)' % (rel, line))
                if KEY.match(text):
                    key_files.setdefault(text, {}).setdefault(rel, line)
    for key, files in sorted(key_files.items()):
        if len(files) > 1:
            where = ', '.join('%s:%d' % (f, l) for f, l in sorted(files.items()))
            breaches.append('key: "%s" is spelled in %d product files: %s' % (key, len(files), where))
    breaches.extend(prefix_breaches(root))
    return breaches


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    breaches = check(os.path.abspath(root))
    for b in breaches:
        print(b)
    print('conventions: %d breach%s' % (len(breaches), '' if len(breaches) == 1 else 'es'))
    return 1 if breaches else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
