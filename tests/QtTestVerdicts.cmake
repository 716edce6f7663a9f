# A QtTest suite whose initTestCase skipped ran nothing, so ctest must never read it "Passed": it reads "Not Run"
# when its reason is one the README lists (what this machine cannot have, or a part left out on request), and
# "Failed" for any other reason, so that a suite doing nothing cannot hide behind a green line.
# CMake counts any match of SKIP_REGULAR_EXPRESSION as a skip whatever the exit code, and checks it before
# FAIL_REGULAR_EXPRESSION, so the skip pattern matches only that case: QtTest's skip line for initTestCase itself
# (no data tag) with a listed reason, followed by totals without a failure. A suite with a skipped slot beside a
# failing one still reads "Failed", beside passing ones "Passed".
# tests/scripts/test_skip_verdicts.py runs the cases through ctest.

# The reasons listed in the README; plain text, no regular expression characters but '.'.
set(MARLUNE_LISTED_SKIPS
    "MARLUNE_VOICE_REAL_MODELS names no real model folder"
    "MARLUNE_TEST_NO_CODEX_DAEMON=1 leaves the background server out")

function(marlune_qtest_verdicts name)
    list(JOIN MARLUNE_LISTED_SKIPS "|" listed)
    set_tests_properties(${name} PROPERTIES
        SKIP_REGULAR_EXPRESSION
            "SKIP   : [A-Za-z0-9_:]+::initTestCase\\(\\) (${listed}).*Totals: [0-9]+ passed, 0 failed, "
        FAIL_REGULAR_EXPRESSION "SKIP   : [A-Za-z0-9_:]+::initTestCase\\(\\) ")
endfunction()
