/*
 * Loads shared libraries at run time and checks that a bound function can be called, and that a
 * missing library or function ends the process with code 127 and a message naming it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/library.hpp"

namespace {

TEST(Library, GivesTheFunctionsOfALibraryOpenedWhileRunning) {
    platform::library::Library math("libm.so.6");
    double (*cosine)(double) = nullptr;
    math.bind(cosine, "cos");
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
}

TEST(LibraryDeathTest, AMissingLibraryEndsTheProcessAsTheLoaderWould) {
    // The statement runs in a child process, so its exit does not end the test run.
    EXPECT_EXIT(platform::library::Library("libkorvel-missing.so.1"), testing::ExitedWithCode(127),
                "error while loading shared libraries: libkorvel-missing.so.1: ");
}

TEST(LibraryDeathTest, AMissingFunctionEndsTheProcessNamingIt) {
    EXPECT_EXIT(
        {
            platform::library::Library math("libm.so.6");
            void (*missing)() = nullptr;
            math.bind(missing, "korvel_no_such_function");
        },
        testing::ExitedWithCode(127), "libm.so.6: .*korvel_no_such_function");
}

}  // namespace
