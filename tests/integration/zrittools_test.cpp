// What every program of tools/ does with its command line as a Linux tool:
// --version and --help on standard output with status 0, a usage error
// named on standard error with status 2 and a pointer to --help.
#include "zrtestsample.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#ifndef ZRIT_CHECK
#error "ZRIT_CHECK and ZRIT_VERSION must be defined by the build"
#endif

namespace {

using zrtest::ChildProcess;

// Milliseconds. The limit holds for each start of a program, not for the whole test, which starts
// every tool four or five times.
const int kExitMs = 20000;

// One row of the test. The name is what the program must call itself in its messages, and program
// is what gets started. An empty missingValue skips the check for a left-out value.
struct Tool {
    const char* name;
    const char* program;
    std::vector<std::string> missingValue;  // arguments with an option's value left out
};

const Tool kTools[] = {
    {"zrsfwhost", zrtest::kHostProgram, {"--config"}},
    {"zrsfwclient", zrtest::kClientProgram, {"-ORBInitRef"}},
    {"zrsfwcheck", ZRIT_CHECK, {}},
    {"zrtrc-timeline", ZRIT_TIMELINE, {"trace.log", "-o"}},
    {"zrsfwweb", ZRIT_WEB, {"--port"}},
    {"zrsfwctl", ZRIT_CTL, {}},
};

struct Outcome {
    int status;
    std::string output;
    std::string errors;
};

// Runs `tool` with `args`; with `fullOutput`, its standard output is
// /dev/full, where every write fails with ENOSPC.
Outcome run(const Tool& tool, const std::vector<std::string>& args, bool fullOutput = false)
{
    std::vector<std::string> command = {tool.program};
    if (fullOutput)
        command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", tool.program};
    command.insert(command.end(), args.begin(), args.end());
    ChildProcess child(command, {"ZRTRC_FILE=/dev/null"});
    child.closeInput();
    EXPECT_TRUE(child.waitExit(kExitMs)) << tool.name << " did not end";
    return {child.exitCode(), child.output(), child.errors()};
}

TEST(ToolConventionsTest, VersionHelpAndUsageErrors)
{
    for (const Tool& tool : kTools) {
        SCOPED_TRACE(tool.name);
        const std::string name = tool.name;

        const Outcome version = run(tool, {"--version"});
        EXPECT_EQ(0, version.status);
        EXPECT_EQ(name + " (zrsfw) " ZRIT_VERSION "\n", version.output);
        EXPECT_EQ("", version.errors);

        const Outcome help = run(tool, {"--help"});
        EXPECT_EQ(0, help.status);
        EXPECT_EQ(0u, help.output.find("usage: " + name + " ")) << help.output;
        EXPECT_NE(std::string::npos, help.output.find("--version")) << help.output;

        // --help first answers, whatever follows it.
        const Outcome helpFirst = run(tool, {"--help", "--frobnicate"});
        EXPECT_EQ(0, helpFirst.status) << helpFirst.errors;
        EXPECT_EQ(help.output, helpFirst.output);

        const std::string hint = "Try '" + name + " --help' for more information.\n";
        const Outcome unknown = run(tool, {"--frobnicate"});
        EXPECT_EQ(2, unknown.status);
        EXPECT_EQ(name + ": unknown option --frobnicate\n" + hint, unknown.errors);
        EXPECT_EQ("", unknown.output);

        const Outcome nothing = run(tool, {});
        EXPECT_EQ(2, nothing.status) << nothing.errors;
        EXPECT_NE(std::string::npos, nothing.errors.find(hint)) << nothing.errors;

        if (!tool.missingValue.empty()) {
            const Outcome missing = run(tool, tool.missingValue);
            EXPECT_EQ(2, missing.status) << missing.errors;
            EXPECT_NE(std::string::npos, missing.errors.find(tool.missingValue.back() + " needs a")) << missing.errors;
        }
    }
}

// Results that cannot be written are a failure: the same command that ends
// with 0 on a pipe ends with 1 on a full file system and names the cause.
TEST(ToolConventionsTest, ResultsThatCannotBeWrittenFail)
{
    zrtest::TempDir dir;
    const std::string trace = dir.path() + "/trace.log";
    FILE* file = std::fopen(trace.c_str(), "w");
    ASSERT_NE(nullptr, file);
    std::fputs("2027-01-05T04:30:06.277\t1\t1\tZrTlCorvelService\t0x20020002\tx:1\ta line\n", file);
    std::fclose(file);

    struct Row {
        const Tool& tool;
        std::vector<std::string> args;
    };
    std::vector<Row> rows;
    for (const Tool& tool : kTools) {
        rows.push_back({tool, {"--help"}});
        rows.push_back({tool, {"--version"}});
    }
    rows.push_back({kTools[0], {"--info", zrtest::kModulePath}});
    zrtest::NamingServiceProcess names;  // for a host that serves once
    rows.push_back({kTools[0],
                    {"-ORBInitRef", names.initRef(), "--once", zrtest::kModulePath, "-lib", "corvelsample", "-class", "Once"}});
    rows.push_back({kTools[1], {zrtest::kModulePath, "-c", "help"}});
    rows.push_back({kTools[2], {std::string(zrtest::kLibDir) + "/libcorvelsampleadapter.so"}});
    rows.push_back({kTools[3], {trace}});
    rows.push_back({kTools[5], {"list"}});

    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.tool.name) + " " + row.args.front());
        const Outcome piped = run(row.tool, row.args);
        EXPECT_EQ(0, piped.status) << piped.errors;
        EXPECT_NE("", piped.output);

        const Outcome full = run(row.tool, row.args, true);
        EXPECT_EQ(1, full.status);
        EXPECT_NE(std::string::npos,
                  full.errors.find(std::string(row.tool.name) + ": cannot write standard output: No space left on device\n"))
            << full.errors;
    }
}

}  // namespace
