#pragma once

// What every fuzz target is made of. A target source defines:
//
//   TV_FUZZ_SEEDS(seeds)
//   {
//       seeds.Add("address_valid", "10.0.0.1");   // -> seed_address_valid.bin
//   }
//
//   TV_FUZZ_TARGET(data, size)
//   {
//       ... parse the bytes [data, data + size) ...
//       TV_FUZZ_CHECK(invariant);
//   }
//
// The target body parses from the byte span only (no files), catches the
// errors the entry point is specified to raise and lets every other one
// escape: an escaping exception, a failed check, a sanitizer report or a
// leak is a finding. Seeds are built by our own code at run time (`fuzz_x
// --make-seeds DIR`), named seed_<thing>_{valid,edge,malform}.bin.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TFuzzSeeds
{
public:
    // name: "<thing>_<valid|edge|malform>[_more]"; bytes: the whole input.
    void Add(std::string name, std::string bytes) { FSeeds.emplace_back(std::move(name), std::move(bytes)); }
    void Add(std::string name, std::string_view bytes) { Add(std::move(name), std::string(bytes)); }
    void Add(std::string name, const char *text) { Add(std::move(name), std::string(text)); }

    const std::vector<std::pair<std::string, std::string>> &Items() const { return FSeeds; }

private:
    std::vector<std::pair<std::string, std::string>> FSeeds;
};

// Defined by each target through TV_FUZZ_SEEDS.
void TVFuzzSeeds(TFuzzSeeds &seeds);

// Reports a broken invariant and aborts (a crash to libFuzzer and to the
// replay main alike).
[[noreturn]] void TVFuzzCheckFailed(const char *condition, const char *file, int line);

#define TV_FUZZ_CHECK(condition)                                                                                       \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            TVFuzzCheckFailed(#condition, __FILE__, __LINE__);                                                         \
    } while (false)

#define TV_FUZZ_SEEDS(seeds) void TVFuzzSeeds(TFuzzSeeds &seeds)

#define TV_FUZZ_TARGET(data, size)                                                                                     \
    static void TVFuzzOne(const std::uint8_t *data, std::size_t size);                                                 \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)                                  \
    {                                                                                                                  \
        TVFuzzOne(data, size);                                                                                         \
        return 0;                                                                                                      \
    }                                                                                                                  \
    static void TVFuzzOne(const std::uint8_t *data, std::size_t size)
