#include "graphkit/program_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const ProgramDescription kProgram = {"probe", OLESTR("probe"), "records", "test.wav", "  microphone \"x\"\n"};

// Only no arguments at all records; help and version are answered, anything else
// refused with the usual status of a command line that cannot be used.
TEST(ProgramArguments, OnlyNoArgumentsRecords) {
    struct Case {
        std::vector<std::string> arguments;
        int result;
    };
    const Case cases[] = {
        {{}, -1},
        {{"--help"}, 0},
        {{"-h"}, 0},
        {{"--version"}, 0},
        {{"--version", "--help"}, 0},
        {{"--bogus"}, 2},
        {{"--help", "--bogus"}, 2},
        {{""}, 2},
        {{"-"}, 2},
        {{"/?"}, 2},  // a Windows program's request for help, none here
    };
    for (const Case& c : cases) {
        std::vector<char*> argv{const_cast<char*>("probe")};
        for (const std::string& argument : c.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int result = AnswerArguments(static_cast<int>(argv.size() - 1), argv.data(), kProgram);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(out.empty(), c.result != 0) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(err.empty(), c.result != 2) << ::testing::PrintToString(c.arguments);
    }
}

}  // namespace
