/*
 * Starts and joins an empty thread, then passes one constant check.
 */
#include <gtest/gtest.h>
#include <thread>
TEST(Smoke, Runs) { std::thread t([]{}); t.join(); EXPECT_EQ(1, 1); }
