#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <random>
#include <string>
#include <utility>

#include "files.hpp"
#include "signals.hpp"
#include "text.hpp"

namespace occrank::cli {

namespace {

std::error_code last_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

// Reads and writes go straight to the handle: no text-mode translation of
// line ends, so the bytes are the same as on any other system.
class HandleSource final : public ByteSource {
public:
    HandleSource(HANDLE handle, bool owned) : handle_(handle), owned_(owned) {}
    ~HandleSource() override {
        if (owned_) ::CloseHandle(handle_);
    }
    HandleSource(const HandleSource&) = delete;
    HandleSource& operator=(const HandleSource&) = delete;

    std::size_t read(std::span<char> buffer, std::error_code& error) override {
        DWORD got = 0;
        const DWORD want = buffer.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(buffer.size());
        if (!::ReadFile(handle_, buffer.data(), want, &got, nullptr)) {
            // The writing end of a pipe has closed: that is the end of input.
            if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
            error = last_error();
            return 0;
        }
        return got;
    }

private:
    HANDLE handle_;
    bool owned_;
};

bool write_all(HANDLE handle, std::span<const char> bytes, std::error_code& error) {
    while (!bytes.empty()) {
        const DWORD want = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD put = 0;
        if (!::WriteFile(handle, bytes.data(), want, &put, nullptr)) {
            error = last_error();
            return false;
        }
        bytes = bytes.subspan(put);
    }
    return true;
}

class DirectOutput final : public OutputFile {
public:
    DirectOutput(HANDLE handle, bool owned) : handle_(handle), owned_(owned) {}
    ~DirectOutput() override {
        if (owned_ && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }
    DirectOutput(const DirectOutput&) = delete;
    DirectOutput& operator=(const DirectOutput&) = delete;

    void write(std::span<const char> bytes, std::error_code& error) override { write_all(handle_, bytes, error); }

    std::error_code commit() override {
        if (owned_ && !::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE))) return last_error();
        return {};
    }

private:
    HANDLE handle_;
    bool owned_;
};

// A temporary file beside the target, moved over it at the end. MoveFileEx
// with MOVEFILE_REPLACE_EXISTING replaces an existing target in one step.
class ReplacingOutput final : public OutputFile {
public:
    ReplacingOutput(HANDLE handle, std::wstring temporary, std::wstring target)
        : handle_(handle), temporary_(std::move(temporary)), target_(std::move(target)) {
        remove_on_signal(temporary_);
    }
    ~ReplacingOutput() override {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
        if (!committed_) ::DeleteFileW(temporary_.c_str());
        keep_on_signal();
    }
    ReplacingOutput(const ReplacingOutput&) = delete;
    ReplacingOutput& operator=(const ReplacingOutput&) = delete;

    void write(std::span<const char> bytes, std::error_code& error) override { write_all(handle_, bytes, error); }

    std::error_code commit() override {
        // Replaced or not, never half: Ctrl-C waits until it is known which,
        // and after a replacement it is not let in at all.
        HeldSignals held;
        if (!::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE))) return last_error();
        if (!::MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return last_error();
        }
        keep_on_signal();
        committed_ = true;
        held.keep();
        return {};
    }

private:
    HANDLE handle_;
    std::wstring temporary_;
    std::wstring target_;
    bool committed_ = false;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The file an open handle reaches, symbolic links followed; empty when the
// system cannot tell.
std::wstring final_path(HANDLE handle) {
    constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    const DWORD size = ::GetFinalPathNameByHandleW(handle, nullptr, 0, kFlags);
    if (size == 0) return {};
    std::wstring path(size, L'\0');
    const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), size, kFlags);
    if (length == 0 || length >= size) return {};
    path.resize(length);
    return path;
}

bool is_directory(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::unique_ptr<ByteSource> open_input(const std::string& path, std::error_code& error) {
    if (path == "-") return std::make_unique<HandleSource>(::GetStdHandle(STD_INPUT_HANDLE), false);
    const std::wstring wide = widen(path);
    if (is_directory(wide)) {
        error = std::make_error_code(std::errc::is_a_directory);
        return nullptr;
    }
    const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = last_error();
        return nullptr;
    }
    return std::make_unique<HandleSource>(handle, true);
}

std::unique_ptr<OutputFile> open_output(const std::string& path, std::error_code& error) {
    if (path == "-") return std::make_unique<DirectOutput>(::GetStdHandle(STD_OUTPUT_HANDLE), false);
    std::wstring target = widen(path);
    if (is_directory(target)) {
        error = std::make_error_code(std::errc::is_a_directory);
        return nullptr;
    }
    // A device or a pipe is written directly; only a file on disk is
    // replaced, and through a symbolic link it is the file the link names.
    const HANDLE existing = ::CreateFileW(target.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        if (::GetFileType(existing) != FILE_TYPE_DISK) return std::make_unique<DirectOutput>(existing, true);
        if (std::wstring resolved = final_path(existing); !resolved.empty()) target = std::move(resolved);
        ::CloseHandle(existing);
    } else if (const DWORD code = ::GetLastError(); code != ERROR_FILE_NOT_FOUND) {
        error = {static_cast<int>(code), std::system_category()};
        return nullptr;
    }

    const std::size_t slash = target.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1);
    std::wstring name = slash == std::wstring::npos ? target : target.substr(slash + 1);
    // The temporary's name stays within the 255 characters a name may have.
    constexpr std::size_t kMostName = 255;
    constexpr std::size_t kSuffix = 10;  // the digits of a 32-bit number
    if (name.size() + kSuffix + 2 > kMostName) name.resize(kMostName - kSuffix - 2);
    std::random_device entropy;
    DWORD code = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring digits = std::to_wstring(entropy());
        digits.insert(0, kSuffix - digits.size(), L'0');
        const std::wstring temporary = folder + L"." + name + L"." + digits;
        // Named for removal (by ReplacingOutput) under the same hold that
        // creates it: Ctrl-C in between would otherwise leave the file behind.
        const HeldSignals held;
        const HANDLE handle =
            ::CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) return std::make_unique<ReplacingOutput>(handle, temporary, target);
        code = ::GetLastError();
        if (code != ERROR_FILE_EXISTS) break;
    }
    error = {static_cast<int>(code), std::system_category()};
    return nullptr;
}

}  // namespace occrank::cli
