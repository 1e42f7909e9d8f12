#!/usr/bin/env python3
"""Tests of scripts/conventions.py: each kind of breach in a small tree of its
own gives its exact line, what the conventions allow gives none, and the
script's exit code and count line."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, '..', 'conventions.py')
sys.path.insert(0, os.path.join(HERE, '..'))
import conventions  # noqa: E402


def make_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w') as f:
            f.write(text)


# (what, files, the breaches in order)
CASES = [
    ('fopen in product code',
     {'FirstParty/A/src/a.cpp': '#include <cstdio>\nFILE* f = std::fopen("x", "r");\n'},
     ['fopen: FirstParty/A/src/a.cpp:2 opens a file past the platform layer (arFileOpen)']),
    ('fopen where it may stand: platform layer, stand-ins, tools, tests, comments, literals',
     {'FirstParty/Common/src/PL/File.cpp': 'FILE* f = fopen(p, m);\n',
      'platform/zorb/src/z.cpp': 'FILE* f = fopen(p, m);\n',
      'tools/replay/src/r.cpp': 'FILE* f = fopen(p, m);\n',
      'FirstParty/A/tests/t.cpp': 'FILE* f = fopen(p, m);\n',
      'FirstParty/A/src/b.cpp': '// not fopen(p) here\n/* nor fopen(p)\n */\nconst char* t = "fopen(";\n'},
     []),
    ('sleeps in a test and in a test support outside the shared one',
     {'FirstParty/A/tests/t.cpp': '\n\nstd::this_thread::sleep_for(ms);\nusleep(5);\n',
      'FirstParty/A/testsupport/include/S.h': 'nanosleep(&t, nullptr);\n'},
     ['sleep: FirstParty/A/tests/t.cpp:3 sleeps in a test (VkTest::becomesTrueWithin, or VkTest::pause on purpose)',
      'sleep: FirstParty/A/tests/t.cpp:4 sleeps in a test (VkTest::becomesTrueWithin, or VkTest::pause on purpose)',
      'sleep: FirstParty/A/testsupport/include/S.h:1 sleeps in a test (VkTest::becomesTrueWithin, '
      'or VkTest::pause on purpose)']),
    ('sleeps where they may stand: the shared test support and product code',
     {'FirstParty/Common/testsupport/src/BoundedWait.cpp': 'std::this_thread::sleep_for(d);\n',
      'FirstParty/A/src/a.cpp': 'std::this_thread::sleep_for(d);\n'},
     []),
    ('JSON formatted by hand in product code, also across joined literals',
     {'FirstParty/A/src/a.cpp': 'out.format("{ \\"t_ns\\" : %llu }", t);\n'
                                'w.raw(", \\"Anc"\n      "hors\\" : [");\n'},
     ['json: FirstParty/A/src/a.cpp:1 formats JSON by hand (AR::Common::JsonWriter)',
      'json: FirstParty/A/src/a.cpp:2 formats JSON by hand (AR::Common::JsonWriter)']),
    ('JSON keys where they may stand: the writer, tests, a quoted word without a colon',
     {'FirstParty/Common/src/JsonWriter.cpp': 'raw(", \\"key\\" : ");\n',
      'FirstParty/A/tests/t.cpp': 'EXPECT_EQ("{ \\"t\\" : 1 }", text);\n',
      'FirstParty/A/src/a.cpp': 'log("the \\"key\\" is missing");\n'},
     []),
    ('a configuration key spelled in two product files, one of them in two literals',
     {'FirstParty/A/src/a.cpp': 'read("SFConfig.Rig.size");\n',
      'FirstParty/B/src/b.cpp': '\nread("SFConfig."\n     "Rig.size");\n',
      'FirstParty/B/tests/t.cpp': 'set("SFConfig.Rig.size");\n',
      'FirstParty/C/src/c.cpp': 'read("Other.Rig.size"); read("SFConfig.Rig.size.more");\n'},
     ['key: "SFConfig.Rig.size" is spelled in 2 product files: FirstParty/A/src/a.cpp:1, FirstParty/B/src/b.cpp:2']),
    ('a prefix served by two folders, a bare header, a folder joining a prefix still shared',
     {'FirstParty/A/include/Foo/A.h': '',
      'FirstParty/B/include/Foo/B.h': '',
      'FirstParty/B/include/Bare.h': '',
      'FirstParty/Common/include/arPlatform.h': '',
      'FirstParty/A/tests/include/Foo/T.h': '',
      'FirstParty/Common/include/AR/Common/C.h': '',
      'FirstParty/Common/extra/include/AR/Common/E.h': ''},
     ['prefix: FirstParty/B/include/Bare.h is a bare header: give it its folder\'s prefix',
      'prefix: "AR/Common/" is served by 2 folders: FirstParty/Common/extra/include, '
      'FirstParty/Common/include',
      'prefix: "Foo/" is served by 2 folders: FirstParty/A/include, FirstParty/B/include']),
    ('a prefix still shared, by the folders that share it today',
     {'FirstParty/Common/MathTyped/include/AR/Common/C.h': '',
      'FirstParty/Common/include/AR/Common/I.h': ''},
     []),
]


class ConventionsTest(unittest.TestCase):
    def test_cases(self):
        for what, files, expected in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                make_tree(root, files)
                self.assertEqual(expected, conventions.check(root))

    def test_build_trees_are_not_read(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {'build-test/FirstParty/A/src/a.cpp': 'fopen(p, m);\n',
                             '.git/x/src/a.cpp': 'fopen(p, m);\n'})
            self.assertEqual([], conventions.check(root))

    def test_exit_code_and_count_line(self):
        for files, code, last in [({'FirstParty/A/src/a.cpp': 'fopen(p, m);\n'}, 1, 'conventions: 1 breach'),
                                  ({'FirstParty/A/src/a.cpp': 'int a;\n'}, 0, 'conventions: 0 breaches')]:
            with tempfile.TemporaryDirectory() as root:
                make_tree(root, files)
                run = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
                self.assertEqual(code, run.returncode)
                self.assertEqual(last, run.stdout.splitlines()[-1])


if __name__ == '__main__':
    unittest.main()
