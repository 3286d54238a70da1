#!/usr/bin/python3
"""Runs end-to-end flow files: run.py flows/test_start.py [more files] [-k pattern] [-v].

ctest runs one file a test (label e2e); by hand, build first (scripts/build), then e.g.
  /usr/bin/python3 tests/e2e/run.py tests/e2e/flows/test_start.py -k welcome
"""

import importlib.util
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)


def main(argv):
    files = [a for a in argv if a.endswith(".py")]
    rest = [a for a in argv if not a.endswith(".py")]
    patterns = []
    i = 0
    while i < len(rest):
        if rest[i] == "-k" and i + 1 < len(rest):
            patterns.append(rest[i + 1])
            i += 2
        else:
            i += 1
    loader = unittest.TestLoader()
    if patterns:
        loader.testNamePatterns = ["*%s*" % p if "*" not in p else p for p in patterns]
    suite = unittest.TestSuite()
    for path in files:
        name = os.path.splitext(os.path.basename(path))[0]
        spec = importlib.util.spec_from_file_location(name, os.path.abspath(path))
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        suite.addTests(loader.loadTestsFromModule(module))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if result.testsRun == 0:
        sys.stderr.write("no flow ran\n")
        return 1
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
