#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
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
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0 && errno != EINTR) return last_error();
        return {};
    }

private:
    int fd_;
    bool owned_;
};

// A regular file (or a name not yet taken): written to a temporary file in
// the same directory, then renamed over it, which is atomic.
class ReplacingOutput final : public OutputFile {
public:
    ReplacingOutput(int fd, std::string temporary, std::string target)
        : fd_(fd), temporary_(std::move(temporary)), target_(std::move(target)) {
        remove_on_signal(temporary_);
    }
    ~ReplacingOutput() override {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(temporary_.c_str());
        keep_on_signal();
    }
    ReplacingOutput(const ReplacingOutput&) = delete;
    ReplacingOutput& operator=(const ReplacingOutput&) = delete;

    void write(std::span<const char> bytes, std::error_code& error) override { write_all(fd_, bytes, error); }

    std::error_code commit() override {
        // A delayed write error (NFS, quota) surfaces only at close.
        if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) return last_error();
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) return last_error();
        keep_on_signal();
        committed_ = true;
        return {};
    }

private:
    int fd_;
    std::string temporary_;
    std::string target_;
    bool committed_ = false;
};

// Writing through a symbolic link replaces the file it names, not the link.
std::string resolve_links(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path resolved = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ignored;
        if (!fs::is_symlink(fs::symlink_status(resolved, ignored))) break;
        const fs::path target = fs::read_symlink(resolved, ignored);
        if (ignored) break;
        resolved = target.is_absolute() ? target : resolved.parent_path() / target;
    }
    return resolved.string();
}

mode_t creation_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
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

    const std::string target = resolve_links(path);
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        error = std::make_error_code(std::errc::is_a_directory);
        return nullptr;
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) {
            error = last_error();
            return nullptr;
        }
        return std::make_unique<DirectOutput>(fd, true);
    }

    const std::filesystem::path target_path(target);
    std::string temporary_name = ".";
    temporary_name.append(target_path.filename().string()).append(".XXXXXX");
    const std::string pattern = (target_path.parent_path() / temporary_name).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = last_error();
        return nullptr;
    }
    // The replacement keeps the old file's permissions; a new file gets the
    // usual 0666 less the umask rather than mkstemp's 0600.
    const mode_t mode = exists ? static_cast<mode_t>(existing.st_mode & 07777) : creation_mode();
    (void)::fchmod(fd, mode);
    if (exists && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())) {
        (void)::fchown(fd, existing.st_uid, existing.st_gid);
    }
    return std::make_unique<ReplacingOutput>(fd, std::string(name.data()), target);
}

}  // namespace occrank::cli
