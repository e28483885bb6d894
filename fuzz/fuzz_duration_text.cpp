// Duration and period texts: TextToDuration and TextToPeriod never raise
// and always give a specified kind of result; a parsed period prints as a
// text that reads back to (nearly, for rounded durations) the same period.

#include "FuzzSupport.h"

#include "TVUtils.h"

#include <QString>

#include <cmath>

namespace {

constexpr std::int64_t MsPerDay = 86400000;

} // namespace

TV_FUZZ_SEEDS(seeds)
{
    seeds.Add("duration_valid_minutes", "10 minutes");
    seeds.Add("duration_valid_fraction", "1.5 days");
    seeds.Add("duration_valid_seconds", "45");
    seeds.Add("duration_edge_ms_is_minutes", "10 ms");
    seeds.Add("duration_edge_blanks", " \t2 H \r\n");
    seeds.Add("duration_edge_exponent", "1e15 d");
    seeds.Add("duration_malform_inf", "inf hours");
    seeds.Add("duration_malform_negative", "-3 hours");
    seeds.Add("period_valid_all", "All");
    seeds.Add("period_valid_samples", "50 samples");
    seeds.Add("period_edge_huge_samples", "99999999999 samples");
    seeds.Add("period_malform_samples", "x samples");
}

TV_FUZZ_TARGET(data, size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    const std::int32_t fallback = 12345;
    const std::int64_t duration = TextToDuration(text, fallback);
    TV_FUZZ_CHECK(duration == fallback || duration > 0);

    const TPeriodSetting period = TextToPeriod(text);
    switch (period.Mode) {
    case TPeriodMode::pmSampleNumber: {
        TV_FUZZ_CHECK(period.Value >= 0 && period.Value <= INT32_MAX);
        const TPeriodSetting again = TextToPeriod(PeriodToText(period.Mode, 0, period.Value));
        TV_FUZZ_CHECK(again == period);
        break;
    }
    case TPeriodMode::pmTimeBased: {
        TV_FUZZ_CHECK(period.Value > 0);
        // Durations print with six significant digits and read back
        // truncated to the millisecond. Near the 64-bit limit the day count
        // cannot carry the value back, so those are left out.
        if (period.Value < std::int64_t(1) << 52) {
            const double days = static_cast<double>(period.Value) / MsPerDay;
            const TPeriodSetting again = TextToPeriod(PeriodToText(period.Mode, days, 0));
            TV_FUZZ_CHECK(again.Mode == TPeriodMode::pmTimeBased);
            const double error = std::fabs(static_cast<double>(again.Value - period.Value));
            TV_FUZZ_CHECK(error <= static_cast<double>(period.Value) * 1e-5 + 1);
        }
        break;
    }
    default:
        TVFuzzCheckFailed("unknown period mode", __FILE__, __LINE__);
    }
}
