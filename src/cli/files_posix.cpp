#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files.hpp"
#include "signals.hpp"

namespace occrank::cli {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

class FdSource final : public ByteSource {
public:
    FdSource(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~FdSource() override {
        if (owned_) ::close(fd_);
    }
    FdSource(const FdSource&) = delete;
    FdSource& operator=(const FdSource&) = delete;

    std::size_t read(std::span<char> buffer, std::error_code& error) override {
        for (;;) {
            const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) {
                error = last_error();
                return 0;
            }
        }
    }

private:
    int fd_;
    bool owned_;
};

bool write_all(int fd, std::span<const char> bytes, std::error_code& error) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            error = last_error();
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return true;
}

std::error_code close_checked(int fd) {
    // A delayed write error (NFS, quota) surfaces only at close.
    if (::close(fd) != 0 && errno != EINTR) return last_error();
    return {};
}

// Makes `to` hold exactly what `from` holds, from its start.
std::error_code copy_whole(int from, int to) {
    if (::lseek(from, 0, SEEK_SET) < 0 || ::ftruncate(to, 0) != 0 || ::lseek(to, 0, SEEK_SET) < 0) {
        return last_error();
    }
    std::vector<char> buffer(1 << 20);
    std::error_code error;
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (got == 0) return {};
        if (!write_all(to, std::span<const char>(buffer.data(), static_cast<std::size_t>(got)), error)) return error;
    }
}

#if defined(__linux__)
// What `read` (a call such as flistxattr, given a buffer and its size)
// hands out whole: its size asked first, then read, and again where it grew
// in between (ERANGE). False, with errno set, where it cannot be read.
template <typename Read>
bool read_whole(std::vector<char>& bytes, Read read) {
    for (;;) {
        const ssize_t size = read(nullptr, 0);
        if (size < 0) return false;
        bytes.resize(static_cast<std::size_t>(size));
        const ssize_t got = read(bytes.data(), bytes.size());
        if (got >= 0) {
            bytes.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

// The names in a file's list of extended attributes; none where the file
// system keeps none. False if the list cannot be read.
bool attribute_names(int fd, std::vector<std::string>& names) {
    names.clear();
    std::vector<char> list;
    if (!read_whole(list, [fd](char* bytes, std::size_t size) { return ::flistxattr(fd, bytes, size); })) {
        return errno == ENOTSUP;
    }
    for (std::size_t at = 0; at < list.size();) {
        const std::string name(list.data() + at);
        at += name.size() + 1;
        names.push_back(name);
    }
    return true;
}

bool copy_attribute(int from, int to, const std::string& name) {
    std::vector<char> value;
    const auto get = [&](char* bytes, std::size_t size) { return ::fgetxattr(from, name.c_str(), bytes, size); };
    return read_whole(value, get) && ::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) == 0;
}
#endif

// Which of a file's extended attributes to carry over: those that decide
// who may open it (ACLs, in the "system." namespace), which take only
// ownership to set and so go first, while the new file is still closed to
// all; or the rest (user attributes, labels), which may take the mode's
// write permission and so go once it has its mode.
enum class Attributes { access, rest };

// Gives `to` the extended attributes of `from`, and only those: its ACL
// above all, which decides who may read and write it as much as the mode
// does. A file made in a folder with a default ACL starts with that one,
// which may let in users the old file kept out. File capabilities are left
// behind, as any write into the old file would drop them. False where the
// attributes cannot all be carried over, and the old file must be written
// instead.
bool copy_attributes(int from, int to, Attributes which) {
#if defined(__linux__)
    static constexpr std::string_view kCapabilities = "security.capability";
    std::vector<std::string> wanted;
    if (!attribute_names(from, wanted)) return false;
    std::erase(wanted, kCapabilities);
    if (which == Attributes::access) {
        // What the new file started with and the old one lacks.
        std::vector<std::string> present;
        if (!attribute_names(to, present)) return false;
        for (const std::string& name : present) {
            if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() && ::fremovexattr(to, name.c_str()) != 0) {
                return false;
            }
        }
    }
    for (const std::string& name : wanted) {
        if (name.starts_with("system.") == (which == Attributes::access) && !copy_attribute(from, to, name)) {
            return false;
        }
    }
#else
    (void)from;
    (void)to;
    (void)which;
#endif
    return true;
}

// Standard output, a device or a pipe: written as it comes.
class DirectOutput final : public OutputFile {
public:
    DirectOutput(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~DirectOutput() override {
        if (owned_ && fd_ >= 0) ::close(fd_);
    }
    DirectOutput(const DirectOutput&) = delete;
    DirectOutput& operator=(const DirectOutput&) = delete;

    void write(std::span<const char> bytes, std::error_code& error) override { write_all(fd_, bytes, error); }

    std::error_code commit() override {
        if (!owned_) return {};
        return close_checked(std::exchange(fd_, -1));
    }

private:
    int fd_;
    bool owned_;
};

// The result is built in a staging file and becomes the output's content
// only in commit(). Normally the staging file is a temporary beside the
// output, renamed over it. Where a rename would not do what a shell's
// redirection does (the folder is not writable, the output belongs to
// someone else, a bind mount, another file system), the staging file is
// copied into the existing output, opened for writing at the start as the
// shell would open it, but truncated only at the end.
class ReplacingOutput final : public OutputFile {
public:
    struct Parts {
        int staging = -1;       // read and write
        // The output's folder, which the two names below are names in. It
        // stays open until the program ends, as a signal may still need it.
        int folder = -1;
        std::string temporary;  // its name beside the output; empty for an unnamed file elsewhere
        std::string target;     // the name to rename over
        int existing = -1;      // the existing output opened for writing, or -1 for a new output
        bool rename_keeps_identity = true;
    };

    // The temporary, if named, is already named for removal on a signal.
    explicit ReplacingOutput(Parts parts)
        : parts_(std::move(parts)),
          early_write_out_(parts_.existing >= 0 && !parts_.temporary.empty() && parts_.rename_keeps_identity) {}
    ~ReplacingOutput() override {
        if (parts_.staging >= 0) ::close(parts_.staging);
        if (parts_.existing >= 0) ::close(parts_.existing);
        remove_temporary();
    }
    ReplacingOutput(const ReplacingOutput&) = delete;
    ReplacingOutput& operator=(const ReplacingOutput&) = delete;

    void write(std::span<const char> bytes, std::error_code& error) override {
        if (!write_all(parts_.staging, bytes, error)) return;
        written_ += bytes.size();
        if (early_write_out_) start_write_out();
    }

    std::error_code commit() override {
        // Replaced or not, never half: a signal waits until it is known
        // which, and after a replacement it is not let in at all.
        HeldSignals held;
        if (!parts_.temporary.empty() && (parts_.existing < 0 || parts_.rename_keeps_identity)) {
            // Closing a copy of the descriptor reports a delayed write error
            // all the same, and the file stays readable should the rename fail.
            const int kept = ::fcntl(parts_.staging, F_DUPFD_CLOEXEC, 3);
            if (kept < 0) return last_error();
            if (const auto error = close_checked(std::exchange(parts_.staging, kept))) return error;
            if (::renameat(parts_.folder, parts_.temporary.c_str(), parts_.folder, parts_.target.c_str()) == 0) {
                temporary_gone();
                held.keep();
                return {};
            }
            // A bind-mounted output (EBUSY), one on another file system
            // (EXDEV), or a sticky folder's rule (EPERM): the shell would
            // still write the file itself.
            const int code = errno;
            const bool writable_in_place = code == EBUSY || code == EXDEV || code == EPERM || code == EACCES;
            if (parts_.existing < 0 || !writable_in_place) return {code, std::generic_category()};
        }
        const std::error_code error = copy_into_existing();
        if (!error) held.keep();
        return error;
    }

private:
    // A file system that replaces files safely (ext4, btrfs) writes the new
    // data out when it is renamed over an old file, so that a crash leaves
    // one or the other rather than an empty file, and the rename waits while
    // that write-out is set going. Set going as the data arrives, it runs
    // beside the transform instead: max-even 14.6 to 12.5 ms and small-even
    // 12.6 to 11.0, side by side. It is only a start, never a wait, and
    // makes nothing durable; a failure to start it changes nothing. Not for
    // a new output, whose rename writes nothing out, nor for a staging file
    // that is copied and dropped.
    void start_write_out() noexcept {
#if defined(__linux__)
        constexpr std::uint64_t kStep = std::uint64_t{1} << 20;
        if (written_ - written_out_ < kStep) return;
        (void)::sync_file_range(parts_.staging, static_cast<off_t>(written_out_),
                                static_cast<off_t>(written_ - written_out_), SYNC_FILE_RANGE_WRITE);
        written_out_ = written_;
#endif
    }

    std::error_code copy_into_existing() {
        if (const auto error = copy_whole(parts_.staging, parts_.existing)) return error;
        if (const auto error = close_checked(std::exchange(parts_.existing, -1))) return error;
        remove_temporary();
        return {};
    }

    void remove_temporary() {
        if (parts_.temporary.empty()) return;
        ::unlinkat(parts_.folder, parts_.temporary.c_str(), 0);
        temporary_gone();
    }

    // The temporary's name no longer names a file of this run.
    void temporary_gone() {
        if (parts_.temporary.empty()) return;
        keep_on_signal();
        parts_.temporary.clear();
    }

    Parts parts_;
    const bool early_write_out_;
    std::uint64_t written_ = 0;      // bytes written to the staging file
    std::uint64_t written_out_ = 0;  // of those, bytes whose write-out was started
};

std::string random_suffix(std::size_t length) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device entropy;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string suffix(length, ' ');
    for (char& c : suffix) c = kAlphabet[pick(entropy)];
    return suffix;
}

// Opens a folder to make, rename and remove files in by name. Only the
// folders above it must be searchable, as for a path through it.
int open_folder(const std::string& folder) {
#if defined(O_PATH)
    constexpr int kAccess = O_PATH;
#elif defined(O_SEARCH)
    constexpr int kAccess = O_SEARCH;
#else
    constexpr int kAccess = O_RDONLY;
#endif
    return ::open(folder.empty() ? "." : folder.c_str(), kAccess | O_DIRECTORY | O_CLOEXEC);
}

// Creates `.NAME.XXXXXX` beside the target NAME, NAME shortened where
// needed so the whole stays within the folder's name limit, and sets the
// parts' folder, temporary and target. The file is made in the open folder
// rather than by its path, which would be 8 bytes longer than the target's
// and might pass the system's path limit where the target does not. The
// system applies the umask to `mode`, as it does for any new file.
int create_temporary(const std::string& target, mode_t mode, ReplacingOutput::Parts& parts) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    parts.target = slash == std::string::npos ? target : target.substr(slash + 1);
    parts.folder = open_folder(folder);
    if (parts.folder < 0) return -1;
#if defined(STATX_ATTR_APPEND)
    // A folder that only lets names be added (chattr +a) would keep the
    // temporary for good: neither renamed over the output nor removed.
    struct statx folder_info {};
    if (::statx(parts.folder, "", AT_EMPTY_PATH, 0, &folder_info) == 0 &&
        (folder_info.stx_attributes_mask & folder_info.stx_attributes & STATX_ATTR_APPEND) != 0) {
        ::close(std::exchange(parts.folder, -1));
        errno = EPERM;
        return -1;
    }
#endif
    std::string stem = parts.target;
    constexpr std::size_t kSuffix = 6;
    const long limit = ::fpathconf(parts.folder, _PC_NAME_MAX);
    const std::size_t most = limit > 0 ? static_cast<std::size_t>(limit) : std::size_t{NAME_MAX};
    if (stem.size() + kSuffix + 2 > most && most > kSuffix + 3) stem.resize(most - kSuffix - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        parts.temporary = "." + stem + "." + random_suffix(kSuffix);
        // Named for removal under the same hold that creates it: a signal in
        // between would otherwise leave the file behind.
        const HeldSignals held;
        const int fd = ::openat(parts.folder, parts.temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                                mode);
        if (fd >= 0) {
            remove_on_signal(parts.folder, parts.temporary);
            return fd;
        }
        if (errno != EEXIST) break;
    }
    const int code = errno;
    ::close(std::exchange(parts.folder, -1));
    errno = code;
    return -1;
}

// A staging file with no name, in $TMPDIR or the system's temporary folder:
// nothing is left behind whatever becomes of the run.
int create_unnamed_temporary_in(const char* folder) {
#if defined(O_TMPFILE)
    const int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
#endif
    std::string pattern = std::string(folder) + "/.occrank.XXXXXX";
    const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(pattern.c_str());
    return named;
}

int create_unnamed_temporary() {
    const char* folder = std::getenv("TMPDIR");
    if (folder != nullptr && *folder != '\0') {
        const int fd = create_unnamed_temporary_in(folder);
        if (fd >= 0) return fd;
    }
    return create_unnamed_temporary_in(P_tmpdir);
}

std::string real_path(const std::string& name) {
    char* real = ::realpath(name.c_str(), nullptr);
    if (real == nullptr) return {};
    std::string resolved = real;
    std::free(real);
    return resolved;
}

// Texts of links joined may pass the system's path limit where the place
// they name does not. Such a name is made short: its folder is opened
// piece by piece, as the system would walk the whole (links and ".." as
// they are met), and named through this process's descriptor folder. The
// descriptor stays open while the program runs, since the name needs it.
// False, with errno set as the walk left it, where that cannot be done.
bool shorten(std::string& name) {
#if defined(__linux__)
    const std::size_t last = name.rfind('/');
    if (last == std::string::npos || last == 0) {
        errno = ENAMETOOLONG;
        return false;
    }
    const std::string folder = name.substr(0, last);
    constexpr int kWalk = O_PATH | O_DIRECTORY | O_CLOEXEC;
    int walked = ::open(folder.starts_with('/') ? "/" : ".", kWalk);
    std::size_t at = 0;
    while (walked >= 0 && at < folder.size()) {
        while (at < folder.size() && folder[at] == '/') ++at;
        if (at == folder.size()) break;
        std::size_t end = std::min(folder.size(), at + PATH_MAX - 1);
        if (end < folder.size()) end = folder.rfind('/', end);
        if (end == std::string::npos || end <= at) {
            ::close(walked);
            errno = ENAMETOOLONG;
            return false;
        }
        const int next = ::openat(walked, folder.substr(at, end - at).c_str(), kWalk);
        const int code = errno;
        ::close(walked);
        errno = code;
        walked = next;
        at = end;
    }
    if (walked < 0) return false;
    const std::string through = "/proc/self/fd/" + std::to_string(walked);
    struct stat reached {};
    if (::stat(through.c_str(), &reached) != 0) {  // no /proc
        ::close(walked);
        errno = ENAMETOOLONG;
        return false;
    }
    name = through + name.substr(last);
    return true;
#else
    (void)name;
    errno = ENAMETOOLONG;
    return false;
#endif
}

// The name a symbolic link leads to, read once: its target, taken from the
// link's own folder when relative. `size` is the link's length from lstat.
// False, with errno set, when it cannot be read whole.
bool follow_link(std::string& name, off_t size) {
    std::vector<char> text(static_cast<std::size_t>(size > 0 ? size : PATH_MAX) + 1);
    const ssize_t length = ::readlink(name.c_str(), text.data(), text.size());
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) >= text.size()) {
        errno = ENAMETOOLONG;  // the link changed as it was read
        return false;
    }
    const std::string target(text.data(), static_cast<std::size_t>(length));
    const std::size_t slash = name.rfind('/');
    name = target.starts_with('/') || slash == std::string::npos ? target : name.substr(0, slash + 1) + target;
    return name.size() < PATH_MAX || shorten(name);
}

bool same_file(const std::string& name, const struct stat& file) {
    struct stat found {};
    return !name.empty() && ::lstat(name.c_str(), &found) == 0 && found.st_dev == file.st_dev &&
           found.st_ino == file.st_ino;
}

// The name of the regular file `name` leads to, `file` by stat: the links
// on the way read one by one, as for a link that leads nowhere below.
// realpath() needs the whole absolute path within the system's limit and
// every folder above the working one searchable, neither of which the
// rename needs; but links whose texts, joined, pass the limit need it, as
// it takes out the "..". Empty where neither finds that file, as for
// /proc/PID/fd/N of a file since removed.
std::string file_behind(std::string name, const struct stat& file) {
    const std::string given = name;
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat link {};
        if (::lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
        if (!follow_link(name, link.st_size)) break;
    }
    if (same_file(name, file)) return name;
    std::string real = real_path(given);
    return same_file(real, file) ? real : std::string();
}

// The name the result goes to: the file the output's name leads to when it
// exists, else the name a shell's redirection would create, which for a
// dangling symbolic link is the link's target (the system has no call that
// resolves a name not yet made, so the links that lead nowhere are read
// here, as many as the system itself would follow).
std::string output_target(const std::string& path, struct stat& existing, bool& exists, std::error_code& error) {
    std::string name = path;
    for (int hops = 0;; ++hops) {
        if (::stat(name.c_str(), &existing) == 0) {
            exists = true;
            if (!S_ISREG(existing.st_mode)) return name;
            return file_behind(name, existing);  // empty for a file without a name, say behind /dev/fd
        }
        // ENOENT: nothing there yet; ENOTDIR: a file taken for a folder.
        const int missing = errno;
        if (missing != ENOENT && missing != ENOTDIR) break;
        // A link that leads nowhere, or whose text ends in a slash, is read
        // on, as the shell's open to create would read it.
        struct stat link {};
        const bool there = ::lstat(name.c_str(), &link) == 0;
        if (there && S_ISLNK(link.st_mode)) {
            if (hops >= 40) {
                errno = ELOOP;
                break;
            }
            if (!follow_link(name, link.st_size)) break;
            continue;
        }
        if (missing == ENOENT) {
            if (there) {
                errno = ENOENT;
                break;
            }
            if (errno != ENOENT) break;
            // Nothing there yet; a trailing slash asks for a folder.
            if (!name.ends_with('/')) return name;
            errno = EISDIR;
            break;
        }
        // A name ending in a slash asks for a folder: where all but that
        // slash names something, the shell's open to create says so.
        std::string bare = name;
        while (bare.size() > 1 && bare.ends_with('/')) bare.pop_back();
        struct stat named {};
        errno = name.ends_with('/') && ::lstat(bare.c_str(), &named) == 0 ? EISDIR : ENOTDIR;
        break;
    }
    error = last_error();
    return {};
}

// The descriptor that a name such as /dev/stdout or /dev/fd/3 stands for,
// if it is one of this process's open descriptors: the system resolves such
// a name through the process's descriptor folder. Written through its own
// descriptor, the output lands where the caller's redirection put it, at
// its offset and with its append mode, just as with "-"; opened again by
// name and replaced, a regular file behind it would lose what the caller
// wrote before and after.
std::optional<int> descriptor_named(const std::string& path) {
    const std::string descriptor_folder = real_path("/proc/self/fd");
    if (descriptor_folder.empty()) return std::nullopt;
    std::string name = path;
    for (int hops = 0; hops <= 40; ++hops) {
        const std::size_t slash = name.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
        const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
        if (real_path(folder) == descriptor_folder) {
            int fd = -1;
            const auto [end, problem] = std::from_chars(last.data(), last.data() + last.size(), fd);
            if (problem != std::errc{} || end != last.data() + last.size() || ::fcntl(fd, F_GETFD) == -1) {
                return std::nullopt;
            }
            return fd;
        }
        struct stat link {};
        if (::lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode) || !follow_link(name, link.st_size)) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

std::unique_ptr<ByteSource> open_input(const std::string& path, std::error_code& error) {
    if (path == "-") return std::make_unique<FdSource>(STDIN_FILENO, false);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = last_error();
        return nullptr;
    }
    return std::make_unique<FdSource>(fd, true);
}

std::unique_ptr<OutputFile> open_output(const std::string& path, std::error_code& error) {
    if (path == "-") return std::make_unique<DirectOutput>(STDOUT_FILENO, false);
    if (const auto fd = descriptor_named(path)) return std::make_unique<DirectOutput>(*fd, false);

    struct stat existing {};
    bool exists = false;
    const std::string target = output_target(path, existing, exists, error);
    if (error) return nullptr;
    if (exists && S_ISDIR(existing.st_mode)) {
        error = std::make_error_code(std::errc::is_a_directory);
        return nullptr;
    }
    // Opened by the name given, so that /dev/stdout or /dev/fd/N reaches
    // the same pipe the caller has.
    if (exists && !S_ISREG(existing.st_mode)) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            error = last_error();
            return nullptr;
        }
        return std::make_unique<DirectOutput>(fd, true);
    }

    ReplacingOutput::Parts parts;
    // A file that the shell could not write is refused, whatever the folder
    // allows; it is truncated only when the result is complete.
    if (exists) {
        parts.existing = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (parts.existing < 0) {
            error = last_error();
            return nullptr;
        }
    }
    if (!target.empty()) {
        // A new file gets 0666 less the umask. A replacement is never
        // readable by more than the old file, even while it is empty: it
        // starts closed to all, as a folder's default ACL would open it to
        // others, and gets the old file's attributes and mode before any
        // data goes in.
        const mode_t mode = exists ? 0 : 0666;
        parts.staging = create_temporary(target, mode, parts);
    }
    if (parts.staging < 0) {
        // No room beside it either: written in place, the old file needs
        // none, as for the shell.
        const bool beside_refused = errno == EACCES || errno == EPERM || errno == EROFS || errno == ENOSPC ||
                                    errno == EDQUOT;
        if (parts.existing < 0 || !(target.empty() || beside_refused)) {
            error = last_error();
            if (parts.existing >= 0) ::close(parts.existing);
            return nullptr;
        }
        parts.temporary.clear();
        parts.staging = create_unnamed_temporary();
        if (parts.staging < 0) {
            error = last_error();
            ::close(parts.existing);
            return nullptr;
        }
    } else if (exists) {
        // The owner first: changing it clears the set-user-ID bit. Where
        // the owner cannot be kept, the old file is written instead.
        struct stat made {};
        if (::fstat(parts.staging, &made) == 0 && (made.st_uid != existing.st_uid || made.st_gid != existing.st_gid)) {
            parts.rename_keeps_identity = ::fchown(parts.staging, existing.st_uid, existing.st_gid) == 0;
        }
        // The ACL before the mode, which setting an ACL would change.
        bool kept = parts.rename_keeps_identity && copy_attributes(parts.existing, parts.staging, Attributes::access);
        kept = kept && ::fchmod(parts.staging, existing.st_mode & 07777) == 0;
        // As the shell's truncation of the old file would: the system drops
        // the set-user-ID and set-group-ID bits for a caller who may not keep
        // them, which a write would do too, but an empty result writes nothing.
        kept = kept && ::ftruncate(parts.staging, 0) == 0;
        parts.rename_keeps_identity = kept && copy_attributes(parts.existing, parts.staging, Attributes::rest);
    }
    return std::make_unique<ReplacingOutput>(std::move(parts));
}

}  // namespace occrank::cli
