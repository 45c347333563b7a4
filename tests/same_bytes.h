// A patch's result against what it must be, in the words of its first wrong
// byte rather than megabytes of dump.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

inline testing::AssertionResult SameBytes(const std::vector<std::uint8_t>& expected, const std::uint8_t* got, std::size_t size)
{
    if (size != expected.size())
        return testing::AssertionFailure() << size << " bytes, not " << expected.size();
    for (std::size_t i = 0; i < size; ++i) {
        if (got[i] != expected[i])
            return testing::AssertionFailure() << "byte " << i << " is " << int{got[i]} << ", not " << int{expected[i]};
    }
    return testing::AssertionSuccess();
}
