// The floor: what occrank's I/O contract costs with no computation at all.
// It maps the input and reads every page of it, writes OUTPUT_BYTES bytes
// (the size of the real output) to a temporary file beside the output and
// renames that over the output. Only for measuring against; never installed.
// Usage: occrank_floor INPUT OUTPUT OUTPUT_BYTES
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int fail(const char* what) {
    std::perror(what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: occrank_floor INPUT OUTPUT OUTPUT_BYTES\n");
        return 2;
    }
    const std::string output = argv[2];
    const auto output_bytes = std::strtoull(argv[3], nullptr, 10);

    const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(argv[1]);
    struct stat info {};
    if (::fstat(in, &info) != 0) return fail(argv[1]);
    const auto input_bytes = static_cast<std::size_t>(info.st_size);
    unsigned char seen = 0;
    if (input_bytes != 0) {
        void* mapping = ::mmap(nullptr, input_bytes, PROT_READ, MAP_PRIVATE, in, 0);
        if (mapping == MAP_FAILED) return fail(argv[1]);
        (void)::madvise(mapping, input_bytes, MADV_SEQUENTIAL);
        // A mapping costs nothing until its pages are touched; the program
        // reads every byte, so the floor touches every page.
        const auto* bytes = static_cast<const unsigned char*>(mapping);
        for (std::size_t i = 0; i < input_bytes; i += 4096) seen = static_cast<unsigned char>(seen ^ bytes[i]);
        ::munmap(mapping, input_bytes);
    }
    ::close(in);

    // The same buffer size as the program's writer, reused for every write.
    std::vector<char> buffer(std::size_t{256} << 10, '1');
    buffer[0] = static_cast<char>('0' + (seen & 7));
    const auto slash = output.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : output.substr(0, slash + 1);
    std::string temporary = folder + ".floor.XXXXXX";
    const int out = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0) return fail(temporary.c_str());
    for (std::uint64_t left = output_bytes; left != 0;) {
        const std::size_t want = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
        const ssize_t put = ::write(out, buffer.data(), want);
        if (put <= 0) return fail(temporary.c_str());
        left -= static_cast<std::uint64_t>(put);
    }
    if (::close(out) != 0) return fail(temporary.c_str());
    if (::rename(temporary.c_str(), output.c_str()) != 0) return fail(output.c_str());
    return 0;
}
