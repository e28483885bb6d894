#include "FuzzSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);

void TVFuzzCheckFailed(const char *condition, const char *file, int line)
{
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", condition, file, line);
    std::fflush(stderr);
    std::abort();
}

namespace {

// Writes the target's seeds into `folder` (created when missing); files of
// the same name are replaced, other files (a grown corpus) stay.
int MakeSeeds(const char *folder)
{
    TFuzzSeeds seeds;
    TVFuzzSeeds(seeds);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "cannot create %s: %s\n", folder, error.message().c_str());
        return 1;
    }
    for (const auto &[name, bytes] : seeds.Items()) {
        const fs::path path = fs::path(folder) / ("seed_" + name + ".bin");
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::printf("%zu seeds written to %s\n", seeds.Items().size(), folder);
    return 0;
}

} // namespace

// Called first by libFuzzer (and by the replay main): `--make-seeds DIR`
// writes the seeds and ends the program instead of fuzzing.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp((*argv)[i], "--make-seeds") == 0) {
            if (i + 1 >= *argc) {
                std::fprintf(stderr, "usage: %s --make-seeds DIR\n", (*argv)[0]);
                std::exit(1);
            }
            std::exit(MakeSeeds((*argv)[i + 1]));
        }
    }
    return 0;
}

#ifdef TV_FUZZ_REPLAY_MAIN

namespace {

// Runs one input file; the bytes sit in a buffer of exactly their size so
// that AddressSanitizer sees any read past the end.
bool RunFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<char> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto data = std::make_unique<std::uint8_t[]>(content.size());
    std::copy(content.begin(), content.end(), data.get());
    std::fprintf(stderr, "Running: %s (%zu bytes)\n", path.c_str(), content.size());
    LLVMFuzzerTestOneInput(data.get(), content.size());
    return true;
}

} // namespace

// Replays inputs without libFuzzer: every file argument, and every file of
// every folder argument (in name order). Options starting with '-' (the
// fuzzer's own, e.g. -runs=0) are ignored.
int main(int argc, char **argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    std::vector<fs::path> files;
    bool any = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf("usage: %s FILE|DIR...   replay inputs\n"
                        "       %s --make-seeds DIR   write the seed inputs\n",
                        argv[0], argv[0]);
            return 0;
        }
        if (arg.starts_with('-'))
            continue;
        any = true;
        std::error_code error;
        if (fs::is_directory(arg, error)) {
            std::vector<fs::path> inFolder;
            for (const fs::directory_entry &entry : fs::directory_iterator(arg, error))
                if (entry.is_regular_file())
                    inFolder.push_back(entry.path());
            std::sort(inFolder.begin(), inFolder.end());
            files.insert(files.end(), inFolder.begin(), inFolder.end());
        } else {
            files.push_back(arg);
        }
    }
    if (!any) {
        std::fprintf(stderr, "usage: %s FILE|DIR...  (or --make-seeds DIR)\n", argv[0]);
        return 1;
    }
    for (const fs::path &file : files)
        if (!RunFile(file))
            return 1;
    std::fprintf(stderr, "Executed %zu inputs\n", files.size());
    return 0;
}

#endif
