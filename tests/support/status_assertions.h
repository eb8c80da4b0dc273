// Status checks that name both values when they differ:
// "0xC00000F0 STATUS_INVALID_PARAMETER_2" rather than "-1073741584".
#pragma once

#include "nt/status_name.h"

#include <gtest/gtest.h>

#define EXPECT_STATUS(actual, expected) EXPECT_EQ(nt::DescribeStatus(actual), nt::DescribeStatus(expected))
#define ASSERT_STATUS(actual, expected) ASSERT_EQ(nt::DescribeStatus(actual), nt::DescribeStatus(expected))
