// The program under faults: devices that refuse or swallow everything, pipes,
// folders that are missing or locked, unreadable input, a header promising
// far more values than follow, and a kill in the middle of writing. Every
// device node and file lives in the test's own scratch folder.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "occrank/rank.hpp"
#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using occrank_test::folder_names;
using occrank_test::read_file;
using occrank_test::run_program;
using occrank_test::write_file;

using occrank_test::kExample;
constexpr const char* kOld = "old output";

#if !defined(_WIN32)
// The user that permission tests run as when the suite runs as root, since
// root may read and write anything.
const std::vector<std::string> kAsNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
#endif

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = occrank_test::scratch_folder() / "work";
        write_file(work_ / "a.in", kExample);
    }

    occrank_test::ProgramResult run(std::vector<std::string> arguments, std::vector<std::string> wrapper = {}) {
        return run_program({work_, std::move(arguments), nullptr, std::move(wrapper)});
    }

#if !defined(_WIN32)
    // Makes a character device node here; only root may.
    bool make_device(const std::string& name, unsigned major, unsigned minor) {
        if (::geteuid() != 0) return false;
        return ::mknod((work_ / name).c_str(), S_IFCHR | 0666, makedev(major, minor)) == 0;
    }

    static bool is_device(const fs::path& path, unsigned major, unsigned minor) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) && ::major(info.st_rdev) == major &&
               ::minor(info.st_rdev) == minor;
    }

    // Root is not held back by permissions, so permission tests drop to an
    // unprivileged user; the scratch folder must be reachable for it.
    std::vector<std::string> unprivileged() {
        if (::geteuid() != 0) return {};
        if (!fs::exists(kAsNobody[0])) return {"skip"};
        fs::permissions(work_.parent_path(), fs::perms::all, fs::perm_options::add);
        fs::permissions(work_, fs::perms::all, fs::perm_options::add);
        return kAsNobody;
    }
#endif

    fs::path work_;
};

// A device that reports "no space left" fails the run; one that accepts
// everything lets it succeed. Either way the device stays a device and no
// temporary file is left beside it.
TEST_F(Faults, DevicesAreWrittenDirectly) {
#if defined(_WIN32)
    GTEST_SKIP() << "no device nodes on Windows";
#else
    const struct {
        const char* name;
        unsigned major;
        unsigned minor;
        int exit_code;
        const char* err;
    } cases[] = {
        {"full", 1, 7, 1, "occrank: full: No space left on device\n"},
        {"null", 1, 3, 0, ""},
    };
    for (const auto& c : cases) {
        if (!make_device(c.name, c.major, c.minor)) GTEST_SKIP() << "making a device node needs root";
        const auto result = run({"a.in", c.name});
        EXPECT_EQ(result.exit_code, c.exit_code) << c.name;
        EXPECT_EQ(result.err, c.err);
        EXPECT_TRUE(is_device(work_ / c.name, c.major, c.minor)) << c.name;
        EXPECT_EQ(folder_names(work_), (std::vector<std::string>{"a.in", c.name}));
        fs::remove(work_ / c.name);
    }
#endif
}

TEST_F(Faults, ANamedPipeReceivesTheResult) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows named pipes live in their own namespace, not in folders";
#else
    const fs::path pipe = work_ / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] {
        const int fd = ::open(pipe.c_str(), O_RDONLY);
        char chunk[4096];
        for (ssize_t got; fd >= 0 && (got = ::read(fd, chunk, sizeof chunk)) > 0;) {
            received.append(chunk, static_cast<std::size_t>(got));
        }
        if (fd >= 0) ::close(fd);
    });
    const auto result = run({"a.in", "pipe"});
    // Should the program never have opened the pipe, this lets the reader go.
    const int unblock = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) ::close(unblock);
    reader.join();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(received, "1 2 1 3 2 ");
    EXPECT_TRUE(fs::is_fifo(pipe));
#endif
}

TEST_F(Faults, OutputIntoAMissingFolder) {
    const auto result = run({"a.in", "missing/out"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "occrank: missing/out: " + occrank_test::missing_folder_text() + "\n");
    EXPECT_FALSE(fs::exists(work_ / "missing"));
}

// As with a shell's redirection, a folder that is not writable refuses a
// new output but not an existing file that the caller may write.
TEST_F(Faults, OutputIntoAFolderThatIsNotWritable) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX permission bits; setpriv";
#else
    auto wrapper = unprivileged();
    if (wrapper == std::vector<std::string>{"skip"}) GTEST_SKIP() << "running as root without setpriv";
    // The result is built in a temporary folder of the test's own.
    const fs::path temporary = work_.parent_path() / "tmp";
    fs::create_directories(temporary);
    fs::permissions(temporary, fs::perms::all);
    wrapper.insert(wrapper.begin(), {"/usr/bin/env", "TMPDIR=" + temporary.string()});
    fs::create_directories(work_ / "locked");
    write_file(work_ / "locked" / "out", kOld);
    fs::permissions(work_ / "locked" / "out", fs::perms::all, fs::perm_options::add);
    fs::permissions(work_ / "a.in", fs::perms::others_read, fs::perm_options::add);
    fs::permissions(work_ / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const auto refused = run({"a.in", "locked/new"}, wrapper);
    const auto written = run({"a.in", "locked/out"}, wrapper);
    fs::permissions(work_ / "locked", fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "occrank: locked/new: Permission denied\n");
    EXPECT_EQ(written.exit_code, 0);
    EXPECT_EQ(written.err, "");
    EXPECT_EQ(read_file(work_ / "locked" / "out"), occrank_test::kExampleResult);
    EXPECT_EQ(folder_names(work_ / "locked"), (std::vector<std::string>{"out"}));
    EXPECT_EQ(folder_names(temporary), std::vector<std::string>{});
#endif
}

TEST_F(Faults, InputThatIsNotReadable) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX permission bits; setpriv";
#else
    const auto wrapper = unprivileged();
    if (wrapper == std::vector<std::string>{"skip"}) GTEST_SKIP() << "running as root without setpriv";
    fs::permissions(work_ / "a.in", fs::perms::none);
    write_file(work_ / "a.out", kOld);
    const auto result = run({}, wrapper);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "occrank: a.in: Permission denied\n");
    EXPECT_EQ(read_file(work_ / "a.out"), kOld);
    EXPECT_EQ(folder_names(work_), (std::vector<std::string>{"a.in", "a.out"}));
#endif
}

TEST_F(Faults, InputThatIsADirectory) {
    fs::create_directories(work_ / "folder");
    write_file(work_ / "a.out", kOld);
    const auto result = run({"folder"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "occrank: folder: Is a directory\n");
    EXPECT_EQ(read_file(work_ / "a.out"), kOld);
}

// Nothing is set aside for the promised values: the run fails when the
// input ends, in far less memory than 4294967295 values would take.
TEST_F(Faults, AHeaderPromisingFourBillionValuesFollowedByThree) {
    write_file(work_ / "a.in", "4294967295 2\n1 2 3\n");
    write_file(work_ / "a.out", kOld);
    const auto result = run({});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "occrank: a.in:3:1: expected value 4 of 4294967295, found end of input\n");
    EXPECT_LT(result.peak_rss_kib, 64 * 1024);
    EXPECT_EQ(read_file(work_ / "a.out"), kOld);
    EXPECT_EQ(folder_names(work_), (std::vector<std::string>{"a.in", "a.out"}));
}

// The hash table for values outside the dense range is sized from the
// values seen, never from the count the header promises.
TEST_F(Faults, APromisedCountDoesNotSizeTheHashTable) {
    std::mt19937_64 rng(17);
    std::string input = "100000000 1\n";
    for (int i = 0; i < 20000; ++i) input += std::to_string(static_cast<std::int64_t>(rng() | (1ULL << 62))) + ' ';
    write_file(work_ / "a.in", input);
    const auto result = run({});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "occrank: a.in:2:" + std::to_string(input.size() - 11) +
                              ": expected value 20001 of 100000000, found end of input\n");
    EXPECT_LT(result.peak_rss_kib, 128 * 1024);
}

// Killed at several moments while writing a large result, the old output
// stays whole each time (or, if the run got to the end, is the whole new
// result); a run afterwards completes it. A killed run cannot remove its
// temporary file, so those may remain beside the output.
TEST_F(Faults, KilledWhileWritingLeavesTheOldOutputWhole) {
    constexpr std::size_t kCount = 3'000'000;
    std::mt19937_64 rng(11);
    std::vector<std::int64_t> values(kCount);
    std::string input = std::to_string(kCount) + " 2\n";
    for (auto& value : values) {
        value = static_cast<std::int64_t>(rng() % 1'000'005);
        input += std::to_string(value) + ' ';
    }
    write_file(work_ / "a.in", input);
    std::string expected;
    for (const auto rank : occrank::occurrence_rank(values, 2)) expected += std::to_string(rank) + ' ';
    write_file(work_ / "a.out", kOld);

    const auto temporary_size = [&]() -> std::uintmax_t {
        for (const auto& entry : fs::directory_iterator(work_)) {
            const std::string name = entry.path().filename().string();
            std::error_code ignored;
            if (name.starts_with(".a.out.")) {
                const auto size = fs::file_size(entry.path(), ignored);
                if (!ignored && size > 0) return size;
            }
        }
        return 0;
    };
    int killed_while_writing = 0;
    for (const std::uintmax_t kill_at : {std::uintmax_t{0}, std::uintmax_t{1} << 20, std::uintmax_t{8} << 20}) {
        // Stale temporary files of earlier kills would confuse the watch.
        for (const auto& entry : fs::directory_iterator(work_)) {
            if (entry.path().filename().string().starts_with(".a.out.")) fs::remove(entry.path());
        }
        occrank_test::RunningProgram program({work_, {}, nullptr, {}});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (kill_at != 0 && temporary_size() < kill_at && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const bool writing = kill_at != 0 && temporary_size() >= kill_at;
        program.kill();
        const auto result = program.wait();
        if (writing && result.signal == 9) ++killed_while_writing;
        const std::string output = read_file(work_ / "a.out");
        EXPECT_TRUE(output == kOld || output == expected) << "killed at " << kill_at << ": a.out holds "
                                                          << output.size() << " bytes";
        if (result.signal == 0) write_file(work_ / "a.out", kOld);  // finished first: start over
    }
    // Otherwise the test would prove nothing.
    EXPECT_GE(killed_while_writing, 1);
    const auto result = run({});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(read_file(work_ / "a.out") == expected);
}

}  // namespace
