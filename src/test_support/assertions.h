// GoogleTest helpers for Result/Status: fail the test with the error's
// message instead of crashing on a missing value.
#pragma once

#include <gtest/gtest.h>

#include "common/result.h"

// ASSERT_OK_AND_ASSIGN(lhs, expr): lhs = value of the Result, or fail.
#define ASSERT_OK_AND_ASSIGN(lhs, expr)                                                            \
  auto QUARNEL_CONCAT(qn_result_, __LINE__) = (expr);                                              \
  ASSERT_TRUE(QUARNEL_CONCAT(qn_result_, __LINE__).ok())                                           \
      << QUARNEL_CONCAT(qn_result_, __LINE__).error().message();                                   \
  lhs = std::move(QUARNEL_CONCAT(qn_result_, __LINE__)).value()

// ASSERT_OK(expr): the Status or Result is ok, or fail with its message.
#define ASSERT_OK(expr)                                         \
  do {                                                          \
    auto&& qn_status_ = (expr);                                 \
    ASSERT_TRUE(qn_status_.ok()) << qn_status_.error().message(); \
  } while (0)

// EXPECT_OK(expr): as ASSERT_OK, but the test goes on after a failure.
#define EXPECT_OK(expr)                                           \
  do {                                                            \
    auto&& qn_status_ = (expr);                                   \
    EXPECT_TRUE(qn_status_.ok()) << qn_status_.error().message(); \
  } while (0)
