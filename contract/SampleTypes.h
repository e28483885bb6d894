#pragma once

// Sample values as the data model stores them and the engine reports them.

#include <cstdint>

// A sample value: 0..32767 is a round trip in milliseconds, the rest markers.
using TSample = std::int16_t;

inline constexpr TSample SAMPLE_LOST = -32768;      // no reply
inline constexpr TSample SAMPLE_PENDING = -32766;   // reply awaited
inline constexpr TSample SAMPLE_NOT_TAKEN = -32765; // no probe result for this sample
inline constexpr TSample SAMPLE_ABSENT = -32764;    // host not in the trace at this sample

// Largest hop number the engine probes.
inline constexpr int MAX_HOP_COUNT = 35;
