#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "platform/tests/pty_child.hpp"

namespace {

using namespace std::chrono_literals;

// A child that writes far more than the terminal holds ends while the test waits for it, and
// nothing it wrote is lost.
TEST(PtyChild, WaitingReadsWhatTheChildWritesMeanwhile) {
    constexpr std::size_t size = std::size_t{1} << 20;
    platform::tests::PtyChild pty(80, 24, [] {
        ::alarm(20);  // a child left blocked ends all the same, and the test fails
        std::string block(size, 'x');
        for (std::size_t written = 0; written < block.size();) {
            ssize_t n = ::write(1, block.data() + written, block.size() - written);
            if (n <= 0) return 1;
            written += static_cast<std::size_t>(n);
        }
        return 3;
    });
    auto end = pty.wait();
    EXPECT_EQ(end.code, 3);
    EXPECT_EQ(end.signal, 0);
    auto got = pty.drain();
    EXPECT_EQ(std::count(got.begin(), got.end(), 'x'), static_cast<std::ptrdiff_t>(size));
}

}  // namespace
