# A QtTest suite whose initTestCase skipped ran nothing, so ctest must read it "Not Run", never "Passed".
# CMake counts any match of SKIP_REGULAR_EXPRESSION as a skip whatever the exit code, so the pattern matches
# only that case: QtTest's skip line for initTestCase itself (no data tag), followed by totals without a
# failure. A suite with a skipped slot beside a failing one still reads "Failed", beside passing ones "Passed".
# tests/scripts/test_skip_verdicts.py runs the three cases through ctest.
function(marlune_qtest_verdicts name)
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION
        "SKIP   : [A-Za-z0-9_:]+::initTestCase\\(\\) .*Totals: [0-9]+ passed, 0 failed, ")
endfunction()
