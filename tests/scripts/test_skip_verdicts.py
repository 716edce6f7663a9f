#!/usr/bin/env python3
"""ctest's verdicts on QtTest suites under the project's skip pattern, read from a separate ctest run on a
project of its own: a suite that skips in initTestCase is "Not Run", one with a failing and a skipped slot
"Failed", one with a passing and a skipped slot "Passed"."""
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

cmake, ctest, verdicts, suites = sys.argv[1:5]
expected = {"whole-skip": "notrun", "fail-and-skip": "fail", "pass-and-skip": "run"}

root = tempfile.mkdtemp(prefix="skip-verdicts-")
try:
    with open(os.path.join(root, "CMakeLists.txt"), "w") as project:
        project.write("cmake_minimum_required(VERSION 3.25)\nproject(verdicts NONE)\nenable_testing()\n")
        project.write(f'include("{verdicts}")\n')
        for suite in expected:
            project.write(f'add_test(NAME {suite} COMMAND "{suites}" {suite})\nmarlune_qtest_verdicts({suite})\n')
    build = os.path.join(root, "build")
    subprocess.run([cmake, "-S", root, "-B", build], check=True, stdout=subprocess.DEVNULL)
    # Exits non-zero because one suite fails on purpose; the verdicts are read from the report.
    run = subprocess.run([ctest, "--test-dir", build, "--output-junit", "verdicts.xml"],
                         capture_output=True, text=True)
    report = ElementTree.parse(os.path.join(build, "verdicts.xml")).getroot()
    got = {case.get("name"): case.get("status") for case in report.iter("testcase")}
    if got != expected:
        print(f"expected {expected}, ctest said {got}\n{run.stdout}{run.stderr}")
        sys.exit(1)
finally:
    shutil.rmtree(root, ignore_errors=True)
