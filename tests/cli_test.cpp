// End-to-end tests of the built program: files, formats, exit status.
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using occrank_test::folder_names;
using occrank_test::read_file;
using occrank_test::run_program;
using occrank_test::write_file;

using occrank_test::kExample;
using occrank_test::kExampleResult;
// Closes each message in the usage error test below, where the exit status is 2. The tests for
// status 1 compare the whole of standard error without it, so adding it to an ordinary failure
// would break them.
constexpr const char* kTry = "Try 'occrank --help' for more information.\n";

// Each test runs the built program in the folder work_ and judges it from outside: by exit status,
// the two output streams and the files left behind. googletest makes a new fixture object for each
// test, so work_ is set afresh by SetUp.
class Cli : public ::testing::Test {
protected:
    void SetUp() override { work_ = occrank_test::scratch_folder() / "work"; }

    // The input pointer is borrowed for the call. Null means that no input text is supplied, which
    // an empty string could not tell apart from empty input. The last field, empty here, is for a
    // wrapper command to start the program through.
    occrank_test::ProgramResult run(std::vector<std::string> arguments, const std::string* input = nullptr) {
        return run_program({work_, std::move(arguments), input, {}});
    }

    // The program's working folder: relative operands, and the default names a.in and a.out, are
    // looked up here.
    fs::path work_;
};

TEST_F(Cli, ReadsAInAndWritesAOutByDefault) {
    write_file(work_ / "a.in", kExample);
    const auto result = run({});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(work_ / "a.out"), kExampleResult);
    // The whole listing is compared, so a temporary file left beside the output would fail the
    // test.
    EXPECT_EQ(folder_names(work_), (std::vector<std::string>{"a.in", "a.out"}));
}

TEST_F(Cli, TakesInputAndOutputPaths) {
    fs::create_directories(work_ / "sub dir");
    // Header and values may share a line. The expected ranks fit two counting passes, as the
    // header's 2 asks: 7 7 7 7 becomes 1 2 3 4, and as those all differ, counting them again gives
    // 1 1 1 1.
    write_file(work_ / "sub dir" / "in put", "4 2 7 7 7 7");
    EXPECT_EQ(run({"sub dir/in put", "sub dir/out put"}).exit_code, 0);
    EXPECT_EQ(read_file(work_ / "sub dir" / "out put"), "1 1 1 1 ");

    // With a single operand the output is a.out in the working folder, not a file beside the
    // input.
    EXPECT_EQ(run({"sub dir/in put"}).exit_code, 0);
    EXPECT_EQ(read_file(work_ / "a.out"), "1 1 1 1 ");
}

TEST_F(Cli, DashNamesStandardInputAndOutput) {
    const std::string input = kExample;
    auto result = run({"-", "-"}, &input);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, kExampleResult);

    // The values all differ, so a first pass gives 1 1 1 and a second, counting the ones, gives 1
    // 2 3.
    write_file(work_ / "data", "3 2 5 3 9");
    result = run({"data", "-"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "1 2 3 ");

    // A dash for the input alone does not redirect the output, which still goes to a.out.
    result = run({"-"}, &input);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(read_file(work_ / "a.out"), kExampleResult);
}

// After the double dash both words are plain file names: --help is the input and -v the output.
TEST_F(Cli, DoubleDashEndsOptions) {
    write_file(work_ / "--help", kExample);
    const auto result = run({"--", "--help", "-v"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(read_file(work_ / "-v"), kExampleResult);
}

// Passes only if the input is fully read before the file is replaced; truncating the output at the
// start would destroy the values.
TEST_F(Cli, WritesOverItsOwnInput) {
    write_file(work_ / "data", kExample);
    EXPECT_EQ(run({"data", "data"}).exit_code, 0);
    EXPECT_EQ(read_file(work_ / "data"), kExampleResult);
    EXPECT_EQ(folder_names(work_), (std::vector<std::string>{"data"}));
}

// A longer old file must not leave its tail behind the shorter new result.
TEST_F(Cli, ReplacesALongerExistingOutputWhole) {
    write_file(work_ / "a.in", kExample);
    write_file(work_ / "a.out", std::string(1000, 'x'));
    EXPECT_EQ(run({}).exit_code, 0);
    EXPECT_EQ(read_file(work_ / "a.out"), kExampleResult);
    EXPECT_EQ(folder_names(work_), (std::vector<std::string>{"a.in", "a.out"}));
}

// A count of 0 is a success with nothing to write. A writer that touched the output only at its
// first byte would leave "old" in place.
TEST_F(Cli, AnEmptyResultStillReplacesTheOutput) {
    write_file(work_ / "a.in", "0 1");
    write_file(work_ / "a.out", "old");
    EXPECT_EQ(run({}).exit_code, 0);
    EXPECT_EQ(read_file(work_ / "a.out"), "");
}

TEST_F(Cli, ReplacingKeepsTheOutputsPermissionsAndLinks) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX permission bits and symbolic links";
#else
    write_file(work_ / "a.in", kExample);
    write_file(work_ / "target", "old");
    // Mode 0640 differs from the 0644 a new file gets under the common umask 022, so a replacement
    // that forgot the old mode would show.
    fs::permissions(work_ / "target", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("target", work_ / "a.out");
    EXPECT_EQ(run({}).exit_code, 0);
    // symlink_status looks at the link itself, where status would follow it. A rename over the
    // link's own name would leave a regular file here.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(work_ / "a.out")));
    EXPECT_EQ(read_file(work_ / "target"), kExampleResult);
    EXPECT_EQ(fs::status(work_ / "target").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A new file gets the permissions a plain create would give it.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(run({"a.in", "fresh"}).exit_code, 0);
    // With a umask of 022 this expects 0644. The mask can be read only by setting another, hence
    // the pair of calls above.
    EXPECT_EQ(static_cast<mode_t>(fs::status(work_ / "fresh").permissions()), 0666 & ~mask);
#endif
}

// Every failure leaves the old output exactly as it was, and no stray file.
TEST_F(Cli, FailuresKeepTheOldOutput) {
    const struct {
        const char* input;  // nullptr: no a.in; "/": a.in is a directory
        std::string err;
    } cases[] = {
        {nullptr, "occrank: a.in: " + occrank_test::missing_file_text() + "\n"},
        {"/", "occrank: a.in: Is a directory\n"},
        {"", "occrank: a.in:1:1: expected the value count n, found end of input\n"},
        {"5 1\n1\n", "occrank: a.in:3:1: expected value 2 of 5, found end of input\n"},
        {"5 1\n1 2\n3 x 5", "occrank: a.in:3:3: expected value 4 of 5, found 'x'\n"},
        {"-3 1", "occrank: a.in:1:1: expected the value count n, found '-3' (out of range: must be from 0 to "
                 "4294967295)\n"},
        {"2 1 1 99999999999999999999",
         "occrank: a.in:1:7: expected value 2 of 2, found '99999999999999999999' (out of range: must fit in "
         "signed 64 bits)\n"},
    };
    for (const auto& c : cases) {
        // a.in may be a directory left by the case before, so each case starts from an empty
        // folder.
        fs::remove_all(work_);
        fs::create_directories(work_);
        // Leaves a.in missing. The null test must come first, since building a std::string from a
        // null pointer is undefined.
        if (c.input == nullptr) {
        } else if (std::string(c.input) == "/") {
            fs::create_directories(work_ / "a.in");
        } else {
            write_file(work_ / "a.in", c.input);
        }
        write_file(work_ / "a.out", "old output");
        const auto result = run({});
        EXPECT_EQ(result.exit_code, 1) << c.err;
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(read_file(work_ / "a.out"), "old output") << c.err;
        const std::vector<std::string> expected_names =
            c.input == nullptr ? std::vector<std::string>{"a.out"} : std::vector<std::string>{"a.in", "a.out"};
        EXPECT_EQ(folder_names(work_), expected_names);
    }
}

TEST_F(Cli, NamesStandardInputInErrors) {
    // Five characters without a newline, so the input ends at column 6.
    const std::string input = "2 1 7";
    const auto result = run({"-", "out"}, &input);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "occrank: standard input:1:6: expected value 2 of 2, found end of input\n");
    EXPECT_FALSE(fs::exists(work_ / "out"));
}

// A file name is shown as it is when plain and quoted when it needs it, so
// that no name can break a message in two or hide where it ends.
TEST_F(Cli, QuotesFileNamesInMessages) {
    // The x makes this input malformed. The case with "no dir/out" still expects the folder's
    // error, so the output's folder has to be checked before the bad value is reported.
    write_file(work_ / "in put", "2 1 x");
    const std::string missing = ": " + occrank_test::missing_file_text() + "\n";
    // A space calls for single quotes and an apostrophe for double ones. A control character goes
    // into a $'...' piece between quoted pieces, as a shell would join them, so a newline in a
    // name never splits the message.
    const struct {
        std::vector<std::string> arguments;
        std::string err;
        bool posix_only;  // a name Windows does not allow
    } cases[] = {
        {{"a b"}, "occrank: 'a b'" + missing, false},
        {{"it's"}, "occrank: \"it's\"" + missing, false},
        {{"in put"}, "occrank: 'in put':1:5: expected value 1 of 2, found 'x'\n", false},
        {{"in put", "no dir/out"}, "occrank: 'no dir/out': " + occrank_test::missing_folder_text() + "\n", false},
        {{""}, "occrank: ''" + missing, true},
        {{"a\nb"}, "occrank: 'a'$'\\n''b'" + missing, true},
        {{"\x1B[2J"}, "occrank: ''$'\\033''[2J'" + missing, true},
    };
    for (const auto& c : cases) {
#if defined(_WIN32)
        if (c.posix_only) continue;
#endif
        const auto result = run(c.arguments);
        EXPECT_EQ(result.exit_code, 1) << c.err;
        EXPECT_EQ(result.err, c.err);
    }
    EXPECT_EQ(folder_names(work_), (std::vector<std::string>{"in put"}));
}

TEST_F(Cli, UsageErrorsExitTwo) {
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--bogus"}, "occrank: unrecognized option '--bogus'\n"},
        {{"-x"}, "occrank: invalid option -- 'x'\n"},
        {{"a", "b", "c"}, "occrank: extra operand 'c'\n"},
        {{"--help=yes"}, "occrank: option '--help' doesn't allow an argument\n"},
        {{"a.in", "--version=2"}, "occrank: option '--version' doesn't allow an argument\n"},
        // Every option before "--" is met before the paths are counted, and
        // a wrong one is reported when it is met.
        {{"a", "b", "c", "--bogus"}, "occrank: unrecognized option '--bogus'\n"},
        {{"a", "b", "c", "-x", "--help"}, "occrank: invalid option -- 'x'\n"},
        {{"--bogus", "a", "b", "c", "--help"}, "occrank: unrecognized option '--bogus'\n"},
        // After "--" nothing is an option, so no --help there saves a third path.
        {{"a", "b", "c", "--", "--help"}, "occrank: extra operand 'c'\n"},
        {{"a", "b", "--", "c", "--help"}, "occrank: extra operand 'c'\n"},
        {{"--", "a", "b", "-x"}, "occrank: extra operand '-x'\n"},
    };
    // With a valid default input present, a lone wrong option that was ignored would lead to a
    // normal run, and the check for a.out after the loop would catch it.
    write_file(work_ / "a.in", kExample);
    for (const auto& c : cases) {
        const auto result = run(c.arguments);
        EXPECT_EQ(result.exit_code, 2) << c.message;
        EXPECT_EQ(result.err, c.message + kTry);
        EXPECT_EQ(result.out, "");
    }
    EXPECT_FALSE(fs::exists(work_ / "a.out"));
}

TEST_F(Cli, HelpAndVersion) {
    // As in coreutils, the option met first decides.
    EXPECT_EQ(run({"--he", "--bogus"}).exit_code, 0);
    // The same kinds of option the other way round: the unknown one is met first, so the help is
    // not reached. The run above also shows that a shortened long option is accepted.
    EXPECT_EQ(run({"--bogus", "--help"}).exit_code, 2);

    const std::string usage_line = "Usage: occrank [OPTION]... [INPUT [OUTPUT]]\n";
    // No input was written in this test, so status 0 also shows that help needs no readable a.in.
    auto result = run({"--help"});
    EXPECT_EQ(result.exit_code, 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and leaves the rest of the help text free to change.
    EXPECT_EQ(result.out.rfind(usage_line, 0), 0u);
    EXPECT_EQ(result.err, "");

    const std::string version = std::string("occrank ") + OCCRANK_VERSION +
                                "\n"
                                "Copyright (C) 2026 the occrank developers.\n"
                                "License MIT: <https://opensource.org/licenses/MIT>.\n"
                                "This is free software: you are free to change and redistribute it.\n"
                                "There is NO WARRANTY, to the extent permitted by law.\n";
    result = run({"--vers"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, version);

    // Options are all met before the paths are counted, so one path too
    // many does not hide a later --help or --version.
    const struct {
        std::vector<std::string> arguments;
        bool help;  // else --version
    } cases[] = {
        {{"x", "y", "z", "--help"}, true},
        {{"x", "y", "z", "--version"}, false},
        {{"x", "y", "z", "w", "--he", "--bogus"}, true},
        {{"x", "y", "z", "--vers", "--", "--help"}, false},
    };
    // In the last case --help follows the double dash and is a mere operand, so the version is
    // printed.
    for (const auto& c : cases) {
        result = run(c.arguments);
        const std::string shown = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(result.exit_code, 0) << shown;
        if (c.help) {
            EXPECT_EQ(result.out.rfind(usage_line, 0), 0u) << shown;
        } else {
            EXPECT_EQ(result.out, version) << shown;
        }
        EXPECT_EQ(result.err, "") << shown;
    }
    EXPECT_FALSE(fs::exists(work_ / "a.out"));
}

}  // namespace
