// Labels for CTest, given where a case is written: a case that cannot run on
// every build of the tool says so next to itself, and each stage's test
// preset leaves out the labels it cannot run (CONTRIBUTING.md, "Which cases
// run where"). A name list elsewhere would silently stop applying when a case
// is renamed; here a label whose case is gone fails the run.
//   LABEL_CASE(Suite, Name, "label ...");   one case
//   LABEL_SUITE(Suite, "label ...");        every case of a suite, parameterised ones too
// The test binary's --labels prints "Suite.Name label label" for each labelled
// case, which tests/labels.cmake hands to CTest.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace labels {

struct Mark {
    std::string suite, name, labels; // name empty: the whole suite
};

inline std::vector<Mark>& Marks()
{
    static std::vector<Mark> marks;
    return marks;
}

inline bool Add(const char* suite, const char* name, const char* labels)
{
    Marks().push_back({suite, name, labels});
    return true;
}

// A parameterised suite is "Cases/ApplierTable", its cases "GivesTheTargetOrTheReason/3".
inline bool SuiteIs(const std::string& given, const std::string& wanted)
{
    return given == wanted || given.substr(given.rfind('/') + 1) == wanted;
}
inline bool CaseIs(const std::string& given, const std::string& wanted)
{
    return given == wanted || given.substr(0, given.find('/')) == wanted;
}

// Each labelled case with its labels; 1 if a label names no case of this binary.
inline int List()
{
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    std::vector<bool> used(Marks().size(), false);
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const char* name = suite.GetTestInfo(t)->name();
            std::string all;
            for (std::size_t m = 0; m < Marks().size(); ++m) {
                const Mark& mark = Marks()[m];
                if (!SuiteIs(suite.name(), mark.suite) || (!mark.name.empty() && !CaseIs(name, mark.name)))
                    continue;
                used[m] = true;
                all += mark.labels + ' ';
            }
            if (!all.empty())
                std::printf("%s.%s %s\n", suite.name(), name, all.substr(0, all.size() - 1).c_str());
        }
    }
    int status = 0;
    for (std::size_t m = 0; m < Marks().size(); ++m) {
        if (!used[m]) {
            const Mark& mark = Marks()[m];
            std::fprintf(stderr, "labels \"%s\" are given to %s%s%s, which is no case here\n", mark.labels.c_str(),
                         mark.suite.c_str(), mark.name.empty() ? "" : ".", mark.name.c_str());
            status = 1;
        }
    }
    return status;
}

// Google Test's summary names the skipped cases but not why: one line each,
// "Suite.Name was skipped: reason", which scripts/test shows.
inline void SaySkipped()
{
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestResult& result = *suite.GetTestInfo(t)->result();
            for (int p = 0; result.Skipped() && p < result.total_part_count(); ++p) {
                if (result.GetTestPartResult(p).skipped())
                    std::printf("%s.%s was skipped: %s\n", suite.name(), suite.GetTestInfo(t)->name(),
                                result.GetTestPartResult(p).message());
            }
        }
    }
}

} // namespace labels

#define LABEL_CASE(suite, name, given) \
    [[maybe_unused]] static const bool suite##_##name##_labelled = labels::Add(#suite, #name, given)
#define LABEL_SUITE(suite, given) [[maybe_unused]] static const bool suite##_labelled = labels::Add(#suite, "", given)
