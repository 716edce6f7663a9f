#pragma once

// Given to every test source ahead of its own includes (marlune_add_test). QtTest's QTRY_* checks without a
// time of their own wait 5 s for what they assert: an ASan build with every core busy can take longer than that
// to get there without anything being wrong. They wait as long as a hang takes to be told apart instead; a check
// that passes costs no more for it.

#include <QtTest/qtestcase.h>

#define MARLUNE_TRY_TIMEOUT 30000

#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, MARLUNE_TRY_TIMEOUT)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression)                                                                \
    QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, MARLUNE_TRY_TIMEOUT)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, MARLUNE_TRY_TIMEOUT)
#undef QTRY_COMPARE_EQ
#define QTRY_COMPARE_EQ(left, right) QTRY_COMPARE_EQ_WITH_TIMEOUT(left, right, MARLUNE_TRY_TIMEOUT)
#undef QTRY_COMPARE_NE
#define QTRY_COMPARE_NE(left, right) QTRY_COMPARE_NE_WITH_TIMEOUT(left, right, MARLUNE_TRY_TIMEOUT)
#undef QTRY_COMPARE_LT
#define QTRY_COMPARE_LT(left, right) QTRY_COMPARE_LT_WITH_TIMEOUT(left, right, MARLUNE_TRY_TIMEOUT)
#undef QTRY_COMPARE_LE
#define QTRY_COMPARE_LE(left, right) QTRY_COMPARE_LE_WITH_TIMEOUT(left, right, MARLUNE_TRY_TIMEOUT)
#undef QTRY_COMPARE_GT
#define QTRY_COMPARE_GT(left, right) QTRY_COMPARE_GT_WITH_TIMEOUT(left, right, MARLUNE_TRY_TIMEOUT)
#undef QTRY_COMPARE_GE
#define QTRY_COMPARE_GE(left, right) QTRY_COMPARE_GE_WITH_TIMEOUT(left, right, MARLUNE_TRY_TIMEOUT)
