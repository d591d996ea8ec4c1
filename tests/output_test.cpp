// Where the result goes: the output behaves like a shell redirection (links
// followed as the system follows them, pipes reached by their own names,
// permissions as the shell has them), and every run that fails leaves the
// folder exactly as it was.
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using occrank_test::folder_names;
using occrank_test::read_file;
using occrank_test::run_program;
using occrank_test::write_file;

using occrank_test::kExample;
using occrank_test::kExampleResult;
constexpr const char* kOld = "old output";
constexpr const char* kMalformed = "6 1\n1 1 2 1 2\n";

#if defined(__linux__)
// A file's extended attributes, its ACL among them, as " NAME=HEX" each in
// name order; empty where the file system keeps none.
std::string attributes(const fs::path& file) {
    std::string list(1 << 16, '\0');
    const ssize_t size = ::llistxattr(file.c_str(), list.data(), list.size());
    if (size <= 0) return "";
    list.resize(static_cast<std::size_t>(size));
    std::vector<std::string> names;
    for (std::size_t at = 0; at < list.size(); at += names.back().size() + 1) names.emplace_back(list.c_str() + at);
    std::sort(names.begin(), names.end());
    std::string shown;
    for (const auto& name : names) {
        std::string value(1 << 16, '\0');
        const ssize_t got = ::lgetxattr(file.c_str(), name.c_str(), value.data(), value.size());
        shown += " " + name + "=";
        for (ssize_t i = 0; i < got; ++i) {
            static constexpr char kHex[] = "0123456789abcdef";
            const auto byte = static_cast<unsigned char>(value[static_cast<std::size_t>(i)]);
            shown += kHex[byte >> 4];
            shown += kHex[byte & 15];
        }
    }
    return shown;
}
#endif

// Everything in a folder, links as links: one line per entry with its
// kind, and for a file its mode, owner, extended attributes and content.
std::vector<std::string> snapshot(const fs::path& root) {
    std::vector<std::string> lines;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().lexically_relative(root).generic_string();
        if (entry.is_symlink()) {
            lines.push_back(name + " -> " + fs::read_symlink(entry.path()).generic_string());
        } else if (entry.is_directory()) {
            lines.push_back(name + "/");
        } else {
            std::string line = name + " =";
#if !defined(_WIN32)
            struct stat info {};
            ::lstat(entry.path().c_str(), &info);
            line += " mode " + std::to_string(info.st_mode & 07777) + " uid " + std::to_string(info.st_uid);
#endif
#if defined(__linux__)
            line += attributes(entry.path());
#endif
            lines.push_back(line + " | " + read_file(entry.path()));
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The snapshot without the line of one file, for comparing all the rest.
std::vector<std::string> without(std::vector<std::string> lines, const std::string& name) {
    std::erase_if(lines, [&](const std::string& line) { return line.starts_with(name + " ="); });
    return lines;
}

// The mode, owner and attributes part of a file's snapshot line.
std::string identity(const std::vector<std::string>& lines, const std::string& name) {
    for (const auto& line : lines) {
        if (line.starts_with(name + " =")) return line.substr(0, line.find(" | "));
    }
    return "(none)";
}

#if !defined(_WIN32)
// A file's inode number, 0 if there is none: a rename over the file gives a
// new one, a write in place keeps it.
ino_t inode_of(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}
#endif

struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;  // prepares the working folder
    std::vector<std::string> arguments;
    int exit_code;
    std::string err;
    std::string result_in;  // the file that receives the result on success, under the working folder; or none
};

class Output : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = occrank_test::scratch_folder();
        work_ = scratch_ / "work";
    }

    occrank_test::ProgramResult run(std::vector<std::string> arguments, std::vector<std::string> wrapper = {}) {
        return run_program({work_, std::move(arguments), nullptr, std::move(wrapper)});
    }

    // Runs each case in a fresh working folder and checks that the result
    // went where it should, and that nothing else changed: links stay
    // links, other files keep their content, mode and owner, and no
    // temporary file is left.
    void check(const std::vector<Case>& cases, const std::vector<std::string>& wrapper = {}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator(work_)) {
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
                fs::remove_all(entry.path());
            }
            write_file(work_ / "a.in", kExample);
            write_file(work_ / "bad.in", kMalformed);
            c.make(work_);
            const auto before = snapshot(work_);
            const auto result = run(c.arguments, wrapper);
            const auto after = snapshot(work_);
            EXPECT_EQ(result.exit_code, c.exit_code);
            EXPECT_EQ(result.err, c.err);
            if (c.result_in.empty()) {
                EXPECT_EQ(after, before);
                continue;
            }
            EXPECT_EQ(without(after, c.result_in), without(before, c.result_in));
            EXPECT_EQ(read_file(work_ / c.result_in), kExampleResult);
            if (identity(before, c.result_in) != "(none)") {
                EXPECT_EQ(identity(after, c.result_in), identity(before, c.result_in));
            }
        }
    }

    fs::path scratch_;
    fs::path work_;
};

#if !defined(_WIN32)
void make_link(const char* target, const fs::path& name) { fs::create_symlink(target, name); }

// l1 -> real, l2 -> l1, ... up to `count`.
void chain(const fs::path& work, int count) {
    write_file(work / "real", kOld);
    make_link("real", work / "l1");
    const auto link_name = [](int i) {
        std::string name = "l";
        name += std::to_string(i);
        return name;
    };
    for (int i = 2; i <= count; ++i) make_link(link_name(i - 1).c_str(), work / link_name(i));
}

const std::string kLoop = "Too many levels of symbolic links\n";
#endif

TEST_F(Output, LinksAreFollowedAsTheSystemFollowsThem) {
#if defined(_WIN32)
    GTEST_SKIP() << "loops and chains of links as POSIX resolves them; ALinkToAFileIsFollowed runs here";
#else
    check({
        {"a link to itself", [](const fs::path& w) { make_link("self", w / "self"); }, {"a.in", "self"}, 1,
         "occrank: self: " + kLoop, ""},
        {"two links to each other", [](const fs::path& w) { make_link("b", w / "a"); make_link("a", w / "b"); },
         {"a.in", "a"}, 1, "occrank: a: " + kLoop, ""},
        {"a chain longer than the system follows", [](const fs::path& w) { chain(w, 50); }, {"a.in", "l50"}, 1,
         "occrank: l50: " + kLoop, ""},
        {"a chain the system follows", [](const fs::path& w) { chain(w, 30); }, {"a.in", "l30"}, 0, "", "real"},
        {"a dangling link names the file to create",
         [](const fs::path& w) { fs::create_directories(w / "sub"); make_link("sub/new", w / "dangling"); },
         {"a.in", "dangling"}, 0, "", "sub/new"},
        {"a dangling chain through a linked folder, relative to the link's own folder",
         [](const fs::path& w) {
             fs::create_directories(w / "sub");
             make_link("sub", w / "folder");
             make_link("../d2", w / "sub" / "d1");
             make_link("new", w / "d2");
         },
         {"a.in", "folder/d1"}, 0, "", "new"},
        {"a dangling loop",
         [](const fs::path& w) {
             make_link("d2", w / "d1");
             make_link("d3", w / "d2");
             make_link("d1", w / "d3");
         },
         {"a.in", "d1"}, 1, "occrank: d1: " + kLoop, ""},
        {"a link into a missing folder", [](const fs::path& w) { make_link("missing/new", w / "dangling"); },
         {"a.in", "dangling"}, 1, "occrank: dangling: No such file or directory\n", ""},
        {"a link to a folder", [](const fs::path& w) { fs::create_directories(w / "sub"); make_link("sub", w / "to"); },
         {"a.in", "to"}, 1, "occrank: to: Is a directory\n", ""},
        {"a new name that asks for a folder", [](const fs::path&) {}, {"a.in", "new/"}, 1,
         "occrank: new/: Is a directory\n", ""},
        {"a file's name that asks for a folder", [](const fs::path& w) { write_file(w / "file", kOld); },
         {"a.in", "file/"}, 1, "occrank: file/: Is a directory\n", ""},
        {"a file taken for a folder on the way", [](const fs::path& w) { write_file(w / "file", kOld); },
         {"a.in", "file/new/"}, 1, "occrank: file/new/: Not a directory\n", ""},
        {"a link to a file's name that asks for a folder",
         [](const fs::path& w) {
             write_file(w / "file", kOld);
             make_link("file/", w / "slashed");
         },
         {"a.in", "slashed"}, 1, "occrank: slashed: Is a directory\n", ""},
        {"a link with a slash to such a link",
         [](const fs::path& w) {
             write_file(w / "file", kOld);
             make_link("file/", w / "slashed");
             make_link("slashed/", w / "twice");
         },
         {"a.in", "twice"}, 1, "occrank: twice: Is a directory\n", ""},
        {"a failing run through a link", [](const fs::path& w) { chain(w, 3); }, {"bad.in", "l3"}, 1,
         "occrank: bad.in:3:1: expected value 6 of 6, found end of input\n", ""},
    });
#endif
}

// The temporary file's name stays within the folder's limit however long
// the output's name is; past the limit the system's own error is given.
TEST_F(Output, NamesUpToTheLimit) {
    const std::string longest(255, 'n');
    const std::string too_long(256, 'n');
    std::vector<Case> cases = {
        {"a new file", [](const fs::path&) {}, {"a.in", longest}, 0, "", longest},
        {"an existing file", [&](const fs::path& w) { write_file(w / longest, kOld); }, {"a.in", longest}, 0, "",
         longest},
        {"one byte short of the limit", [](const fs::path&) {}, {"a.in", longest.substr(1)}, 0, "",
         longest.substr(1)},
    };
#if !defined(_WIN32)
    cases.push_back({"one byte past the limit", [](const fs::path&) {}, {"a.in", too_long}, 1,
                     "occrank: " + too_long + ": File name too long\n", ""});
#endif
    check(cases);
}

#if !defined(_WIN32)
// Paths near the system's limit on a whole path (4096 bytes on Linux): the
// shell creates a file at a relative path of 4095 bytes, so occrank does
// too, though the temporary name beside it is longer; one byte more and
// both refuse. Folders so deep cannot be reached by their full names from
// here, so they are made and read through descriptors.
TEST_F(Output, PathsUpToTheSystemsLimit) {
    const long limit = ::pathconf(".", _PC_PATH_MAX);
    if (limit <= 0 || limit > 8192) GTEST_SKIP() << "no fixed limit on paths here";
    const auto longest = static_cast<std::size_t>(limit) - 1;
    fs::create_directories(work_);
    write_file(work_ / "a.in", kExample);
    const std::string level(100, 'd');
    std::string folder;
    int deepest = ::open(work_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(deepest, 0);
    while (folder.size() + 2 * (level.size() + 1) < longest - 20) {
        ASSERT_EQ(::mkdirat(deepest, level.c_str(), 0755), 0);
        const int next = ::openat(deepest, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(deepest);
        deepest = next;
        ASSERT_GE(deepest, 0);
        folder += level + "/";
    }
    const std::string name(longest - folder.size(), 'n');
    const auto names_in_deepest = [&] {
        std::vector<std::string> names;
        const int listed = ::dup(deepest);
        DIR* const listing = ::fdopendir(listed);
        ::rewinddir(listing);
        while (const dirent* entry = ::readdir(listing)) {
            if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..") {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(listing);
        return names;
    };
    const auto content = [&](const std::string& file) {
        const int fd = ::openat(deepest, file.c_str(), O_RDONLY | O_CLOEXEC);
        std::string bytes(4096, '\0');
        const ssize_t got = fd < 0 ? -1 : ::read(fd, bytes.data(), bytes.size());
        if (fd >= 0) ::close(fd);
        return got < 0 ? std::string("(unreadable)") : bytes.substr(0, static_cast<std::size_t>(got));
    };

    const auto at_limit = run({"a.in", folder + name});  // a new file
    EXPECT_EQ(at_limit.exit_code, 0);
    EXPECT_EQ(at_limit.err, "");
    EXPECT_EQ(content(name), kExampleResult);
    struct stat made {};
    ASSERT_EQ(::fstatat(deepest, name.c_str(), &made, 0), 0);
    const auto again = run({"a.in", folder + name});  // replacing it, though its whole path is too long to name
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(content(name), kExampleResult);
    struct stat replaced {};
    ASSERT_EQ(::fstatat(deepest, name.c_str(), &replaced, 0), 0);
    EXPECT_NE(replaced.st_ino, made.st_ino) << "written in place, not renamed over";
    const auto past = run({"a.in", folder + name + "n"});
    EXPECT_EQ(past.exit_code, 1);
    EXPECT_EQ(past.err, "occrank: " + folder + name + "n: File name too long\n");
    EXPECT_EQ(names_in_deepest(), std::vector<std::string>{name});
    ::close(deepest);

    // Two links whose texts, each within the limit, pass it joined: the
    // file they lead to is still renamed over.
    fs::create_directories(work_ / "x");
    std::string detour;
    while (detour.size() < longest / 2 + 100) detour += "x/../";
    write_file(work_ / "a.out", kOld);
    fs::create_symlink(detour + "a.out", work_ / "l2");
    fs::create_symlink(detour + "l2", work_ / "l1");
    const ino_t linked = inode_of(work_ / "a.out");
    const auto through_links = run({"a.in", "l1"});
    EXPECT_EQ(through_links.exit_code, 0);
    EXPECT_EQ(through_links.err, "");
    EXPECT_EQ(read_file(work_ / "a.out"), kExampleResult);
    EXPECT_NE(inode_of(work_ / "a.out"), linked) << "written in place, not renamed over";
    EXPECT_TRUE(fs::is_symlink(work_ / "l1"));
    // The same links leading nowhere yet: the file is made where they lead.
    fs::create_symlink(detour + "new", work_ / "m2");
    fs::create_symlink(detour + "m2", work_ / "m1");
    const auto made_through_links = run({"a.in", "m1"});
    EXPECT_EQ(made_through_links.exit_code, 0);
    EXPECT_EQ(made_through_links.err, "");
    EXPECT_EQ(read_file(work_ / "new"), kExampleResult);
    // Leading into a folder that does not exist, in the system's words.
    fs::create_symlink(detour + "missing/new", work_ / "n2");
    fs::create_symlink(detour + "n2", work_ / "n1");
    const auto into_nothing = run({"a.in", "n1"});
    EXPECT_EQ(into_nothing.exit_code, 1);
    EXPECT_EQ(into_nothing.err, "occrank: n1: No such file or directory\n");
}
#endif

// Standard output, /dev/fd/N and process substitution are pipes here,
// reached by the names given.
TEST_F(Output, PipesAreReachedByTheirOwnNames) {
#if defined(_WIN32)
    GTEST_SKIP() << "no /dev/stdout or /dev/fd on Windows";
#else
    if (!fs::exists("/bin/bash")) GTEST_SKIP() << "needs bash for pipes and process substitution";
    const struct {
        const char* what;
        const char* script;  // runs the program as "$@"; the result reaches ../io/piped
    } cases[] = {
        {"/dev/stdout", "set -o pipefail; \"$@\" /dev/stdout | cat > ../io/piped"},
        {"/dev/fd/3", "set -o pipefail; \"$@\" /dev/fd/3 3>&1 | cat > ../io/piped"},
        {"process substitution", "\"$@\" >(cat > ../io/piped); status=$?; wait $!; exit $status"},
    };
    write_file(work_ / "a.in", kExample);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(scratch_ / "io" / "piped");
        const auto result = run({"a.in"}, {"/bin/bash", "-c", c.script, "bash"});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_file(scratch_ / "io" / "piped"), kExampleResult);
        EXPECT_EQ(folder_names(work_), (std::vector<std::string>{"a.in"}));
    }
#endif
}

// A descriptor's name on a regular file writes through that descriptor, as
// "-" does: at the caller's offset and in its append mode, so that what the
// caller wrote before and after stays, and nothing is replaced.
TEST_F(Output, DescriptorNamesOnFilesWriteWhereTheCallerPointsThem) {
#if defined(_WIN32)
    GTEST_SKIP() << "no /dev/stdout or /dev/fd on Windows";
#else
    if (!fs::exists("/bin/bash")) GTEST_SKIP() << "needs bash for the redirections";
    const std::string result = kExampleResult;
    const struct {
        const char* script;  // runs the program as "$@"; ../io/f is the caller's file
        std::string expected;
    } cases[] = {
        {"{ echo pre; \"$@\" /dev/stdout; echo post; } > ../io/f", "pre\n" + result + "post\n"},
        {"echo old > ../io/f; \"$@\" /dev/fd/1 >> ../io/f", "old\n" + result},
        {"echo old > ../io/f; \"$@\" /proc/self/fd/4 4>> ../io/f", "old\n" + result},
    };
    write_file(work_ / "a.in", kExample);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const auto outcome = run({"a.in"}, {"/bin/bash", "-c", c.script, "bash"});
        EXPECT_EQ(outcome.exit_code, 0);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(read_file(scratch_ / "io" / "f"), c.expected);
        EXPECT_EQ(folder_names(scratch_ / "io"), (std::vector<std::string>{"f", "stderr", "stdin", "stdout"}));
        EXPECT_EQ(folder_names(work_), (std::vector<std::string>{"a.in"}));
    }
#endif
}

// A new file gets 0666 less the umask, applied by the system; a replaced
// file keeps its mode whatever the umask.
TEST_F(Output, ModesFollowTheUmaskOrTheOldFile) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX permission bits";
#else
    const struct {
        const char* umask;
        bool existing;
        unsigned old_mode;
        unsigned mode;
    } cases[] = {
        {"022", false, 0, 0644}, {"027", false, 0, 0640}, {"000", false, 0, 0666},
        {"077", true, 0664, 0664}, {"000", true, 0600, 0600}, {"000", true, 04755, 04755},
    };
    write_file(work_ / "a.in", kExample);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("umask ") + c.umask + (c.existing ? ", existing" : ", new"));
        fs::remove(work_ / "a.out");
        if (c.existing) {
            write_file(work_ / "a.out", kOld);
            ::chmod((work_ / "a.out").c_str(), static_cast<mode_t>(c.old_mode));
        }
        const auto result = run({}, {"/bin/sh", "-c", std::string("umask ") + c.umask + "; exec \"$@\"", "sh"});
        EXPECT_EQ(result.exit_code, 0);
        struct stat info {};
        ASSERT_EQ(::stat((work_ / "a.out").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.mode);
        EXPECT_EQ(read_file(work_ / "a.out"), kExampleResult);
    }
#endif
}

#if defined(__linux__)
// An ACL as the kernel keeps it in an attribute: version 2, then entries of
// tag, permissions and id, in tag order.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
};
constexpr std::uint16_t kUserObject = 0x01, kNamedUser = 0x02, kGroupObject = 0x04, kMask = 0x10, kOther = 0x20;
constexpr std::uint32_t kNoId = 0xFFFFFFFF;

std::string acl(std::initializer_list<AclEntry> entries) {
    std::string bytes;
    const auto put = [&](std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);  // little-endian
    };
    put(2, 4);
    for (const AclEntry& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return bytes;
}

bool set_attribute(const fs::path& file, const char* name, const std::string& value) {
    return ::lsetxattr(file.c_str(), name, value.data(), value.size(), 0) == 0;
}
#endif

// A replaced file keeps its ACL and its other extended attributes, as a
// write into it would keep them: neither lost, which can take access away
// or, as the mask turns back into plain group bits, give it, nor widened
// by the default ACL of its folder, which a new file beside it starts
// with. File capabilities go, as any write drops them.
TEST_F(Output, AReplacedFileKeepsItsAttributesAsAWriteIntoItWould) {
#if !defined(__linux__)
    GTEST_SKIP() << "extended attributes and ACLs as Linux keeps them";
#else
    // Read and write for nobody as well; the group's bits are the mask's.
    const std::string own = acl({{kUserObject, 6, kNoId},
                                 {kNamedUser, 6, 65534},
                                 {kGroupObject, 4, kNoId},
                                 {kMask, 6, kNoId},
                                 {kOther, 4, kNoId}});
    const std::string folder_default = acl({{kUserObject, 7, kNoId},
                                            {kNamedUser, 7, 65534},
                                            {kGroupObject, 5, kNoId},
                                            {kMask, 7, kNoId},
                                            {kOther, 5, kNoId}});
    fs::create_directories(work_);
    write_file(work_ / "probe", kOld);
    if (!set_attribute(work_ / "probe", "user.probe", "1") ||
        !set_attribute(work_ / "probe", "system.posix_acl_access", own)) {
        GTEST_SKIP() << "this file system keeps no extended attributes or ACLs here";
    }
    fs::remove(work_ / "probe");
    const auto file = [&](const char* folder, bool folder_has_default, bool has_own) {
        return [=](const fs::path& w) {
            const fs::path out = w / folder / "a.out";
            fs::create_directories(out.parent_path());
            write_file(out, kOld);
            ::chmod(out.c_str(), 0640);
            if (has_own) {
                ASSERT_TRUE(set_attribute(out, "system.posix_acl_access", own));
                ASSERT_TRUE(set_attribute(out, "user.note", "kept"));
            }
            if (folder_has_default) {
                ASSERT_TRUE(set_attribute(out.parent_path(), "system.posix_acl_default", folder_default));
            }
        };
    };
    check({
        {"an ACL and an attribute of its own", file(".", false, true), {"a.in", "a.out"}, 0, "", "a.out"},
        {"no ACL, in a folder with a default ACL", file("shared", true, false), {"a.in", "shared/a.out"}, 0, "",
         "shared/a.out"},
        {"an ACL of its own, in a folder with a default ACL", file("shared", true, true), {"a.in", "shared/a.out"}, 0,
         "", "shared/a.out"},
    });

    if (::geteuid() != 0) return;  // only root may give a file capabilities
    write_file(work_ / "a.out", kOld);
    // Version 2 capabilities: CAP_NET_BIND_SERVICE permitted.
    const std::string capabilities("\x00\x00\x00\x02\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 20);
    ASSERT_TRUE(set_attribute(work_ / "a.out", "security.capability", capabilities));
    ASSERT_TRUE(set_attribute(work_ / "a.out", "user.note", "kept"));
    EXPECT_EQ(run({}).exit_code, 0);
    EXPECT_EQ(read_file(work_ / "a.out"), kExampleResult);
    EXPECT_EQ(attributes(work_ / "a.out"), " user.note=6b657074");
#endif
}

#if !defined(_WIN32)
// Permission tests run as nobody when the suite runs as root, since root
// may write anything; the scratch folders must be reachable for it, and the
// program's own temporary folder is one of them.
std::vector<std::string> as_nobody(const fs::path& scratch, std::string& skip) {
    if (::geteuid() != 0) {
        skip = "needs root to run as another user";
        return {};
    }
    if (!fs::exists("/usr/bin/setpriv")) {
        skip = "running as root without setpriv";
        return {};
    }
    fs::create_directories(scratch / "tmp");
    for (const auto& folder : {scratch.parent_path(), scratch, scratch / "work", scratch / "tmp"}) {
        fs::permissions(folder, fs::perms::all, fs::perm_options::add);
    }
    return {"/usr/bin/env",   "TMPDIR=" + (scratch / "tmp").string(), "/usr/bin/setpriv", "--reuid=65534",
            "--regid=65534", "--clear-groups"};
}

// A file owned by root with the given mode, in a folder of the given mode.
void owned_by_root(const fs::path& work, const char* folder, unsigned folder_mode, const char* file,
                   unsigned file_mode, const std::string& content = kOld) {
    fs::create_directories(work / folder);
    if (file != nullptr) {
        write_file(work / folder / file, content);
        ::chmod((work / folder / file).c_str(), static_cast<mode_t>(file_mode));
    }
    ::chmod((work / folder).c_str(), static_cast<mode_t>(folder_mode));
}

void readable_inputs(const fs::path& work) {
    ::chmod((work / "a.in").c_str(), 0644);
    ::chmod((work / "bad.in").c_str(), 0644);
}
#endif

// As the shell has them: a file the caller may not write is refused, one it
// may write is written even where its folder refuses a new file beside it,
// and it keeps its owner.
TEST_F(Output, PermissionsAsTheShellHasThem) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX permission bits; setpriv";
#else
    std::string skip;
    const auto wrapper = as_nobody(scratch_, skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    const auto in = [](const char* folder, unsigned folder_mode, const char* file, unsigned file_mode) {
        return [=](const fs::path& w) {
            readable_inputs(w);
            owned_by_root(w, folder, folder_mode, file, file_mode);
        };
    };
    check(
        {
            {"a read-only file in a writable folder", in("open", 0777, "a.out", 0444), {"a.in", "open/a.out"}, 1,
             "occrank: open/a.out: Permission denied\n", ""},
            {"a read-only file in a locked folder", in("locked", 0755, "a.out", 0444), {"a.in", "locked/a.out"}, 1,
             "occrank: locked/a.out: Permission denied\n", ""},
            {"a new file in a locked folder", in("locked", 0755, nullptr, 0), {"a.in", "locked/a.out"}, 1,
             "occrank: locked/a.out: Permission denied\n", ""},
            {"a writable file in a locked folder", in("locked", 0755, "a.out", 0666), {"a.in", "locked/a.out"}, 0,
             "", "locked/a.out"},
            {"a writable file in a locked folder, malformed input", in("locked", 0755, "a.out", 0666),
             {"bad.in", "locked/a.out"}, 1, "occrank: bad.in:3:1: expected value 6 of 6, found end of input\n",
             ""},
            {"another user's file in a sticky folder", in("sticky", 01777, "a.out", 0666), {"a.in", "sticky/a.out"},
             0, "", "sticky/a.out"},
            {"another user's file in a sticky folder, malformed input", in("sticky", 01777, "a.out", 0666),
             {"bad.in", "sticky/a.out"}, 1, "occrank: bad.in:3:1: expected value 6 of 6, found end of input\n",
             ""},
            {"another user's file in a writable folder keeps its owner", in("open", 0777, "a.out", 0666),
             {"a.in", "open/a.out"}, 0, "", "open/a.out"},
        },
        wrapper);
    // The result was built in the temporary folder and nothing stays there.
    EXPECT_EQ(folder_names(scratch_ / "tmp"), std::vector<std::string>{});
#endif
}

#if defined(__linux__)
// For its owner, who needs the file's write permission to set its user
// attributes, a file with an ACL and attributes of its own is still
// replaced by a rename, not written in place: the rename is what keeps a
// reader from seeing half a result.
TEST_F(Output, AnOwnersFileKeepsItsAttributesThroughTheRename) {
    std::string skip;
    const auto wrapper = as_nobody(scratch_, skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    write_file(work_ / "a.in", kExample);
    readable_inputs(work_);
    const fs::path out = work_ / "mine" / "a.out";
    fs::create_directories(out.parent_path());
    ASSERT_EQ(::chown(out.parent_path().c_str(), 65534, 65534), 0);
    for (const bool with_acl : {false, true}) {
        SCOPED_TRACE(with_acl ? "a user attribute and an ACL" : "a user attribute");
        write_file(out, kOld);
        ::chmod(out.c_str(), 0640);
        if (!set_attribute(out, "user.note", "kept") ||
            (with_acl && !set_attribute(out, "system.posix_acl_access",
                                        acl({{kUserObject, 6, kNoId},
                                             {kGroupObject, 4, kNoId},
                                             {kMask, 6, kNoId},
                                             {kOther, 0, kNoId}})))) {
            GTEST_SKIP() << "this file system keeps no extended attributes or ACLs here";
        }
        ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
        struct stat before {};
        ASSERT_EQ(::stat(out.c_str(), &before), 0);
        const std::string attributes_before = attributes(out);

        const auto result = run({"a.in", "mine/a.out"}, wrapper);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_file(out), kExampleResult);
        struct stat after {};
        ASSERT_EQ(::stat(out.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not renamed over";
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
        EXPECT_EQ(attributes(out), attributes_before);
        EXPECT_EQ(folder_names(out.parent_path()), std::vector<std::string>{"a.out"});
        fs::remove(out);
    }
}
#endif

// Replaced as the shell's redirection would leave it: the system drops the
// set-user-ID and set-group-ID bits of a file that someone without the
// privilege to keep them truncates, so they go even from an empty result,
// which writes nothing.
TEST_F(Output, SetIdBitsGoAsTheShellsRedirectionDropsThem) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX set-ID bits; setpriv";
#else
    std::string skip;
    const auto wrapper = as_nobody(scratch_, skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    write_file(work_ / "a.in", kExample);
    write_file(work_ / "empty.in", "0 1\n");
    readable_inputs(work_);
    ::chmod((work_ / "empty.in").c_str(), 0644);
    const fs::path mine = work_ / "mine";
    fs::create_directories(mine);
    ASSERT_EQ(::chown(mine.c_str(), 65534, 65534), 0);
    const auto mode_of = [](const fs::path& file) {
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
    };
    for (const unsigned old_mode : {04755u, 02755u, 06775u, 02745u}) {
        for (const char* input : {"a.in", "empty.in"}) {
            SCOPED_TRACE(std::string(input) + ", mode " + std::to_string(old_mode));
            for (const char* name : {"by-occrank", "by-shell"}) {
                write_file(mine / name, kOld);
                ASSERT_EQ(::chown((mine / name).c_str(), 65534, 65534), 0);
                ASSERT_EQ(::chmod((mine / name).c_str(), static_cast<mode_t>(old_mode)), 0);
            }
            std::vector<std::string> shell = wrapper;
            shell.insert(shell.end(), {"/bin/sh", "-c", std::string("exec cat ") + input + " > mine/by-shell"});
            ASSERT_EQ(run_program({work_, {}, nullptr, shell}).exit_code, 0);
            const auto result = run({input, "mine/by-occrank"}, wrapper);
            EXPECT_EQ(result.exit_code, 0);
            EXPECT_EQ(mode_of(mine / "by-occrank"), mode_of(mine / "by-shell"));
        }
    }
#endif
}

// The output is named through the links that lead to it, not by its
// absolute path, which a folder above the working one that the caller may
// not search would keep it from finding: a file the caller owns, in a
// folder it may write, is still renamed over rather than written in place.
TEST_F(Output, AFolderAboveThatCannotBeSearchedDoesNotStopTheRename) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX permission bits; setpriv";
#else
    std::string skip;
    const auto wrapper = as_nobody(scratch_, skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    const fs::path inner = work_ / "locked" / "inner";
    fs::create_directories(inner);
    fs::create_directories(inner.parent_path() / "io");  // where the run's own streams go
    write_file(inner / "a.in", kExample);
    write_file(inner / "a.out", kOld);
    ::chmod((inner / "a.in").c_str(), 0644);
    ASSERT_EQ(::chown(inner.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((inner / "a.out").c_str(), 65534, 65534), 0);
    fs::create_symlink("a.out", inner / "link");
    // Two links whose texts pass the system's path limit joined.
    fs::create_directories(inner / "x");
    std::string detour;
    while (detour.size() < 2200) detour += "x/../";
    fs::create_symlink(detour + "a.out", inner / "far2");
    fs::create_symlink(detour + "far2", inner / "far");
    fs::create_symlink(detour + "made", inner / "new2");
    fs::create_symlink(detour + "new2", inner / "new");
    ASSERT_EQ(::chmod((work_ / "locked").c_str(), 0700), 0);  // root's, closed to nobody
    const auto made = run_program({inner, {"a.in", "new"}, nullptr, wrapper});
    EXPECT_EQ(made.exit_code, 0);
    EXPECT_EQ(made.err, "");
    EXPECT_EQ(read_file(inner / "made"), kExampleResult);
    for (const char* output : {"a.out", "link", "far"}) {
        SCOPED_TRACE(output);
        const ino_t before = inode_of(inner / "a.out");
        const auto result = run_program({inner, {"a.in", output}, nullptr, wrapper});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_file(inner / "a.out"), kExampleResult);
        EXPECT_NE(inode_of(inner / "a.out"), before) << "written in place, not renamed over";
        EXPECT_TRUE(fs::is_symlink(inner / "link"));
        EXPECT_TRUE(fs::is_symlink(inner / "far"));
    }
    ::chmod((work_ / "locked").c_str(), 0755);
#endif
}

#if defined(__linux__)
// A folder that only lets names be added (chattr +a, root's to set) keeps
// every name made in it: an existing output there is written in place, with
// no temporary beside it, and a new one is refused, since a failed run could
// not take it back.
TEST_F(Output, AFolderThatOnlyTakesNewNamesKeepsNoTemporary) {
    const fs::path folder = work_ / "append-only";
    fs::create_directories(folder);
    write_file(work_ / "a.in", kExample);
    write_file(work_ / "bad.in", kMalformed);
    write_file(folder / "a.out", kOld);
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    int flags = 0;
    const bool made = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0 &&
                      [&] { int appended = flags | FS_APPEND_FL; return ::ioctl(descriptor, FS_IOC_SETFLAGS, &appended) == 0; }();
    // Taken off whatever the checks find, or the folder could not be removed.
    struct Restore {
        int descriptor;
        int flags;
        ~Restore() {
            (void)::ioctl(descriptor, FS_IOC_SETFLAGS, &flags);
            ::close(descriptor);
        }
    } restore{descriptor, flags};
    if (!made) GTEST_SKIP() << "cannot make a folder append-only here (needs root and a file system that has the flag)";

    const ino_t before = inode_of(folder / "a.out");
    const auto failed = run({"bad.in", "append-only/a.out"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(read_file(folder / "a.out"), kOld);
    const auto replaced = run({"a.in", "append-only/a.out"});
    EXPECT_EQ(replaced.exit_code, 0);
    EXPECT_EQ(replaced.err, "");
    EXPECT_EQ(read_file(folder / "a.out"), kExampleResult);
    EXPECT_EQ(inode_of(folder / "a.out"), before) << "renamed over, not written in place";
    const auto created = run({"a.in", "append-only/new"});
    EXPECT_EQ(created.exit_code, 1);
    EXPECT_EQ(created.err, "occrank: append-only/new: Operation not permitted\n");
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"a.out"});
}
#endif

// A file bind-mounted over the output, as a container receives one, cannot
// be renamed over: it is written instead, and only when the run succeeded.
TEST_F(Output, ABindMountedOutputIsWrittenInPlace) {
#if defined(_WIN32)
    GTEST_SKIP() << "no bind mounts on Windows";
#else
    if (::geteuid() != 0 || !fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "bind mounts need root and unshare";
    const fs::path source = scratch_ / "io" / "mounted";
    const std::vector<std::string> wrapper = {
        "/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
        "mount --bind ../io/mounted a.out || exit 99; exec \"$@\"", "sh"};
    write_file(work_ / "a.in", kExample);
    write_file(work_ / "bad.in", kMalformed);
    write_file(work_ / "a.out", kOld);
    const struct {
        const char* input;
        int exit_code;
        std::string mounted;
    } cases[] = {
        {"bad.in", 1, "mounted file"},
        {"a.in", 0, kExampleResult},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        write_file(source, "mounted file");
        const auto before = snapshot(work_);
        const auto result = run({c.input}, wrapper);
        if (result.exit_code == 99) GTEST_SKIP() << "this system forbids mounts: " << result.err;
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        EXPECT_EQ(read_file(source), c.mounted);
        // The file under the mount point, and everything beside it, untouched.
        EXPECT_EQ(snapshot(work_), before);
    }
#endif
}

// A folder with no room for a temporary file (here no free inode, on a
// file system of the test's own) does not stop the run: the old file needs
// none, so it is written in place from a temporary in $TMPDIR, as the
// shell's redirection would write it. A new file there is refused.
TEST_F(Output, AFolderWithNoRoomForATemporaryStillTakesTheResult) {
#if defined(_WIN32)
    GTEST_SKIP() << "no mounts on Windows";
#else
    if (::geteuid() != 0 || !fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "mounts need root and unshare";
    fs::create_directories(work_ / "full");
    fs::create_directories(scratch_ / "tmp");
    write_file(work_ / "a.in", kExample);
    // Inside a mount namespace of its own: a file system of three inodes,
    // its folder, the old output and one more, all taken; then the run, and
    // what the file system holds after it, which goes with the namespace.
    const std::string script =
        "mount -t tmpfs -o size=1m,nr_inodes=3 none full || exit 99; echo old > full/a.out; "
        "while touch full/filler$((i=i+1)) 2>/dev/null; do :; done; "
        "ls -i full/a.out > ../io/before; \"$@\" a.in full/a.out; status=$?; \"$@\" a.in full/new; "
        "echo \"$status $?\"; cat full/a.out; echo; ls -i full/a.out; ls -a full";
    const std::vector<std::string> wrapper = {"/usr/bin/unshare", "-m", "--propagation", "private", "/usr/bin/env",
                                              "TMPDIR=" + (scratch_ / "tmp").string(), "/bin/sh", "-c", script, "sh"};
    const auto result = run({}, wrapper);
    if (result.exit_code == 99) GTEST_SKIP() << "this system forbids mounts: " << result.err;
    EXPECT_EQ(result.err, "occrank: full/new: No space left on device\n");
    EXPECT_EQ(result.out, "0 1\n" + std::string(kExampleResult) + "\n" + read_file(scratch_ / "io" / "before") +
                              ".\n..\na.out\nfiller1\n");
    EXPECT_EQ(folder_names(scratch_ / "tmp"), std::vector<std::string>{});
#endif
}

// The one thing the copy into a bind-mounted output cannot promise: should
// writing fail part way (a full disk), the output holds part of the result.
// The run says so, and leaves no temporary file.
TEST_F(Output, AFailingCopyIntoABindMountedOutputIsReported) {
#if defined(_WIN32)
    GTEST_SKIP() << "no bind mounts on Windows";
#else
    if (::geteuid() != 0 || !fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "bind mounts need root and unshare";
    fs::create_directories(scratch_ / "io" / "small");
    const std::vector<std::string> wrapper = {
        "/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
        "mount -t tmpfs -o size=4k tmpfs ../io/small && echo old > ../io/small/f && "
        "mount --bind ../io/small/f a.out || exit 99; exec \"$@\"",
        "sh"};
    std::string input = "20000 1\n";
    for (int i = 0; i < 20000; ++i) input += "7 ";
    write_file(work_ / "a.in", input);
    write_file(work_ / "a.out", kOld);
    const auto before = snapshot(work_);
    const auto result = run({}, wrapper);
    if (result.exit_code == 99) GTEST_SKIP() << "this system forbids mounts: " << result.err;
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "occrank: a.out: No space left on device\n");
    EXPECT_EQ(snapshot(work_), before);
#endif
}

// A symbolic link to a file is followed to the file it names, on Windows
// as elsewhere.
TEST_F(Output, ALinkToAFileIsFollowed) {
    write_file(work_ / "a.in", kExample);
    write_file(work_ / "target", kOld);
#if defined(_WIN32)
    // The C++ library of MinGW makes no symbolic links; the system does,
    // where the user may.
    const std::wstring name = (work_ / "a.out").wstring();
    if (!::CreateSymbolicLinkW(name.c_str(), L"target", SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        GTEST_SKIP() << "cannot make a symbolic link here: "
                     << std::error_code(static_cast<int>(::GetLastError()), std::system_category()).message();
    }
    // Wine reports success and makes nothing.
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        GTEST_SKIP() << "this system made no symbolic link";
    }
#else
    fs::create_symlink("target", work_ / "a.out");
#endif
    const auto result = run({});
    EXPECT_EQ(result.exit_code, 0) << result.err;
#if defined(_WIN32)
    EXPECT_NE(::GetFileAttributesW(name.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
#else
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(work_ / "a.out")));
#endif
    EXPECT_EQ(read_file(work_ / "target"), kExampleResult);
    EXPECT_EQ(folder_names(work_), (std::vector<std::string>{"a.in", "a.out", "target"}));
}

}  // namespace
