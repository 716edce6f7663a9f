#!/usr/bin/env python3
"""ctest's verdicts on QtTest suites under the project's skip patterns, read from a separate ctest run on a
project of its own: a suite that skips in initTestCase for a reason the README lists is "Not Run", for any other
reason "Failed"; one with a failing and a skipped slot "Failed", one with a passing and a skipped slot "Passed".
Then tests/list-skips on that run's report names each skipped suite and case with its reason."""
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

cmake, ctest, verdicts, suites, list_skips = sys.argv[1:6]
expected = {"whole-skip": "fail", "listed-skip": "notrun", "fail-and-skip": "fail", "pass-and-skip": "run"}
listed = [
    "listed-skip: MARLUNE_VOICE_REAL_MODELS names no real model folder",
    "whole-skip: what this suite tests against is missing (failed: a reason the README does not list)",
    "fail-and-skip skips: not on this machine",
    "pass-and-skip skips(second): not on this machine",
]

root = tempfile.mkdtemp(prefix="skip-verdicts-")
try:
    with open(os.path.join(root, "CMakeLists.txt"), "w") as project:
        project.write("cmake_minimum_required(VERSION 3.25)\nproject(verdicts NONE)\nenable_testing()\n")
        project.write(f'include("{verdicts}")\n')
        for suite in expected:
            project.write(f'add_test(NAME {suite} COMMAND "{suites}" {suite})\nmarlune_qtest_verdicts({suite})\n')
    build = os.path.join(root, "build")
    subprocess.run([cmake, "-S", root, "-B", build], check=True, stdout=subprocess.DEVNULL)
    # Exits non-zero because suites fail on purpose; the verdicts are read from the report.
    run = subprocess.run([ctest, "--test-dir", build, "--output-junit", "verdicts.xml"],
                         capture_output=True, text=True)
    report = os.path.join(build, "verdicts.xml")
    got = {case.get("name"): case.get("status") for case in ElementTree.parse(report).getroot().iter("testcase")}
    if got != expected:
        print(f"expected {expected}, ctest said {got}\n{run.stdout}{run.stderr}")
        sys.exit(1)
    listing = subprocess.run([list_skips, report], capture_output=True, text=True, check=True).stdout
    lines = [line.strip() for line in listing.splitlines()]
    missing = [line for line in listed if line not in lines]
    if missing or "pass-and-skip skips(first)" in listing:
        print(f"the listing lacks {missing} or names a case that ran:\n{listing}")
        sys.exit(1)
finally:
    shutil.rmtree(root, ignore_errors=True)
