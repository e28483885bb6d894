// A bare inflate of the compressed bodies of version 4.1 save files, one
// file after the other on one core: the yardstick the whole-program timings
// of `tvexport summary` and `tvexport dump` are measured against.
//
//   bench_InflateFiles [--isal] [--hold] FILE...
//
// Reads each file whole, inflates its body with plain zlib (or plain ISA-L
// with --isal, the zlib wrapper and its checksum checked) into one reused
// 1 MiB block, and prints the number of bytes made. With --hold the body is
// inflated into fresh 1 MiB blocks that are kept until the file is done, as
// a load that keeps the data in memory must (first-touch page faults
// included). Exit 1 when a file does
// not read or is not a compressed 4.1 file, or its body is damaged.
//
// Deliberately free of Qt and of our own libraries, so that its start-up is
// that of a bare C++ program.

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace {

// Offset of the compression flag of a version 4.1 file: after the marker,
// signature, 0 and version come 34 bytes; 1 means a compressed body follows.
constexpr std::size_t CompressionFlag = 34;

// The output blocks: one reused block, or (Hold) a fresh one for every
// step, all kept until the body is done.
struct TOutput
{
    bool Hold = false;
    std::vector<unsigned char> Block = std::vector<unsigned char>(1 << 20);
    std::vector<std::unique_ptr<unsigned char[]>> Held;

    unsigned char *Next()
    {
        if (!Hold)
            return Block.data();
        Held.emplace_back(new unsigned char[Block.size()]);
        return Held.back().get();
    }
};

long long ZlibInflate(const unsigned char *in, std::size_t size, TOutput &output)
{
    std::vector<unsigned char> &block = output.Block;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return -1;
    z.next_in = const_cast<unsigned char *>(in);
    z.avail_in = static_cast<uInt>(size);
    long long total = 0;
    int code = Z_OK;
    while (code == Z_OK) {
        z.next_out = output.Next();
        z.avail_out = static_cast<uInt>(block.size());
        code = inflate(&z, Z_NO_FLUSH);
        total += static_cast<long long>(block.size() - z.avail_out);
    }
    inflateEnd(&z);
    return code == Z_STREAM_END ? total : -1;
}

long long IsalInflate(const unsigned char *in, std::size_t size, TOutput &output)
{
    std::vector<unsigned char> &block = output.Block;
    const auto state = std::make_unique<inflate_state>();
    inflate_state &s = *state;
    isal_inflate_init(&s);
    s.crc_flag = ISAL_ZLIB;
    s.next_in = const_cast<unsigned char *>(in);
    s.avail_in = static_cast<uint32_t>(size);
    long long total = 0;
    for (;;) {
        s.next_out = output.Next();
        s.avail_out = static_cast<uint32_t>(block.size());
        const int code = isal_inflate(&s);
        const long long made = static_cast<long long>(block.size() - s.avail_out);
        total += made;
        if (code != ISAL_DECOMP_OK)
            return -1;
        if (s.block_state == ISAL_BLOCK_FINISH)
            return total;
        if (made == 0 && s.avail_in == 0)
            return -1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    bool isal = false;
    TOutput output;
    int first = 1;
    for (; first < argc; ++first) {
        if (std::strcmp(argv[first], "--isal") == 0)
            isal = true;
        else if (std::strcmp(argv[first], "--hold") == 0)
            output.Hold = true;
        else
            break;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: %s [--isal] [--hold] FILE...\n", argv[0]);
        return 2;
    }
    long long total = 0;
    for (int i = first; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary | std::ios::ate);
        std::vector<unsigned char> bytes(file ? static_cast<std::size_t>(file.tellg()) : 0);
        file.seekg(0);
        file.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!file || bytes.size() <= CompressionFlag || bytes[CompressionFlag] != 1) {
            std::fprintf(stderr, "%s: not a compressed 4.1 save file\n", argv[i]);
            return 1;
        }
        const unsigned char *body = bytes.data() + CompressionFlag + 1;
        const std::size_t size = bytes.size() - CompressionFlag - 1;
        const long long made = isal ? IsalInflate(body, size, output) : ZlibInflate(body, size, output);
        output.Held.clear();
        if (made < 0) {
            std::fprintf(stderr, "%s: damaged body\n", argv[i]);
            return 1;
        }
        total += made;
    }
    std::printf("%lld bytes inflated (%s)\n", total, isal ? "ISA-L" : "zlib");
    return 0;
}
