// Conventions of the zelta command: --version, --help, and usage errors
// (status 2, the reason and the usage line on standard error).
#include <gtest/gtest.h>

#include <string>

#include "test_util.h"
#include "zeltaVersion.h"

namespace {

TEST(CliConventions, VersionAndHelpSucceed) {
    auto v = zt::runProgram("cli/zelta", {"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, std::string("zelta ") + ZELTA_VERSION + "\n");
    EXPECT_EQ(v.err, "");
    // the version in the header is the project's: three numbers
    EXPECT_EQ(std::to_string(ZELTA_VERSION_MAJOR) + "." + std::to_string(ZELTA_VERSION_MINOR) + "." +
                  std::to_string(ZELTA_VERSION_PATCH),
              ZELTA_VERSION);
    for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"study", "--help"}}) {
        auto h = zt::runProgram("cli/zelta", args);
        EXPECT_EQ(h.status, 0) << args.back();
        EXPECT_NE(h.out.find("Usage: zelta"), std::string::npos) << h.out;
    }
}

// Files in the working directory named like the libraries zelta links are
// data, not code: zelta starts as it does anywhere else.
TEST(CliConventions, LibrariesAreNotLoadedFromTheWorkingDirectory) {
    zt::ScratchDir dir;
    for (const char* name : {"libznz.so.3", "libniftiio.so.2", "libdeflate.so.0", "libmpi.so.40",
                             "libstdc++.so.6", "libc.so.6"})
        zt::writeFile(name, "not a library\n");
    auto v = zt::runProgram("cli/zelta", {"--version"});
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(v.out, std::string("zelta ") + ZELTA_VERSION + "\n");
    EXPECT_EQ(v.err, "");
}

struct UsageCase {
    std::vector<std::string> args;
    std::string reason;
    std::string usage;
};

TEST(CliConventions, UsageErrorsExitTwoWithTheUsageLine) {
    zt::ScratchDir dir;
    const std::vector<UsageCase> cases{
        {{}, "A subcommand is required", "Usage: zelta [OPTIONS] SUBCOMMAND"},
        {{"nonsense"}, "A subcommand is required", "Usage: zelta [OPTIONS] SUBCOMMAND"},
        {{"study", "--bogus"}, "The following argument was not expected: --bogus", "Usage: zelta study [OPTIONS]"},
        {{"roi-state", "--method", "magic"}, "--method: magic not in {latent,voting}",
         "Usage: zelta roi-state [OPTIONS]"},
        // checked once the whole line is read: the usage of the subcommand given
        {{"--threads", "-3", "study"}, "--threads: Value -3 not in range", "Usage: zelta study [OPTIONS]"},
        {{"init"}, "DIR is required", "Usage: zelta init [OPTIONS] DIR"},
    };
    for (const auto& c : cases) {
        auto r = zt::runProgram("cli/zelta", c.args);
        std::string line = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(r.status, 2) << line;
        EXPECT_EQ(r.out, "") << line;
        EXPECT_NE(r.err.find("zelta: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << line << ": " << r.err;
        EXPECT_NE(r.err.find(c.usage + "\n"), std::string::npos) << line << ": " << r.err;
    }
}

}  // namespace
