// The two commands of a fresh clone: scripts/run builds the program alone
// and starts it, scripts/test (and CI through it) builds everything and runs
// the tests. Run on a copy of the scripts with cmake, ctest, dpkg-query and
// nproc replaced by stand-ins that write down how they were called.
#include "support/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace corvalent::test;

namespace {

// A stand-in command: writes its name and arguments as one line into the
// file $CORVALENT_STUB_LOG, then prints what the scripts expect of it.
void Stub(const std::string& path, const std::string& name, const std::string& output = "") {
    WriteBytes(path, "#!/bin/sh\necho \"" + name + " $*\" >> \"$CORVALENT_STUB_LOG\"\n" + output);
    fs::permissions(path, fs::perms::owner_all);
}

}  // namespace

TEST(Scripts, RunBuildsTheProgramAloneAndTestBuildsEverything) {
    TempDir dir;
    const std::string top = dir / "clone";
    const fs::path source = CORVALENT_SOURCE_DIR;
    for (const char* file : {"scripts/deps.sh", "scripts/run", "scripts/test", ".ci/run"}) {
        const fs::path copy = fs::path(top) / file;
        fs::create_directories(copy.parent_path());
        fs::copy_file(source / file, copy);
        fs::permissions(copy, fs::status(source / file).permissions());
    }
    const std::string bin = dir / "bin";
    MakeDir(bin);
    Stub(bin + "/cmake", "cmake");
    Stub(bin + "/ctest", "ctest");
    Stub(bin + "/nproc", "nproc", "echo 4\n");
    Stub(bin + "/dpkg-query", "dpkg-query", "echo 'install ok installed'\n");
    // What the build would have made: the program, which scripts/run starts.
    Stub(top + "/build/corvalent", "corvalent");

    const std::string log = dir / "log";
    EnvGuard path("PATH", bin + ":/usr/bin:/bin");
    EnvGuard stubLog("CORVALENT_STUB_LOG", log);
    EnvGuard sudoUser("SUDO_USER", std::nullopt);

    const std::string configure = "cmake -S " + top + " -B " + top + "/build -DCMAKE_BUILD_TYPE=RelWithDebInfo";
    const std::string buildAll = "cmake --build " + top + "/build -j 4";
    const std::string runTests = "ctest --output-on-failure -j 4";
    struct Case {
        std::string script;
        std::vector<std::string> args;
        std::vector<std::string> calls;  // those of the build, the program and the tests, in order
    };
    const Case cases[] = {
        {"scripts/run", {"--one", "two"}, {configure, buildAll + " --target corvalent", "corvalent --one two"}},
        {"scripts/test", {}, {configure, buildAll, runTests}},
        {".ci/run", {}, {configure, buildAll, runTests}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        fs::remove(log);
        std::vector<std::string> argv = {"/bin/bash", top + "/" + c.script};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out;
        ASSERT_EQ(RunProgram(argv, &out), 0) << out;
        std::vector<std::string> calls;
        std::string text = ReadBytes(log);
        for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find('\n', start);
            const std::string call = text.substr(start, end - start);
            // The package queries and the count of processors are not the build.
            if (call.rfind("dpkg-query ", 0) != 0 && call.rfind("nproc", 0) != 0) calls.push_back(call);
        }
        EXPECT_EQ(calls, c.calls);
    }
}
