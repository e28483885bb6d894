/*
 * Fills one configuration's display settings with defaults and moves them to and from one named
 * section of a settings file. The constructor applies Initialize's defaults. LoadSettings then
 * reads each key with the current value as its fallback, so keys missing from the file keep what
 * was there before, and SaveSettings writes the same keys in the same order. The sample period is
 * kept in the single SampleCount key as text, converted by PeriodToText and TextToPeriod.
 * ReadAdditionalSettings and WriteAdditionalSettings then handle the same section.
 */
#include "GraphData.h"

#include "ConfigSettings.h"
#include "IniFile.h"

#include <algorithm>
#include <limits>

// The owner argument is dropped and the base always gets null. The qualified call runs this
// class's Initialize, so every field has its default before any load.
TGraphData::TGraphData(TComponent *) : TSettingsBase(nullptr)
{
    TGraphData::Initialize();
}

TGraphData::~TGraphData()
{
    SendFreeNotices();
}

void TGraphData::Initialize()
{
    FDefaultShowTimeGraphs = true;
    FGraphCurrentSample = true;
    FColorGraph = true;
    FGraphMinMaxLine = true;
    FOldStyleTimelineGraphs = false;
    FColorHops = true;
    FWarningSpeed = 200;
    FBadSpeed = 500;
    FPacketLossGraphScale = 30;
    FGraphScale = 0;
    FDefaultTimeGraphTime = 10;
    FGraphJitter = true;
    FMinGraphSizeForJitter = 90;
    FJitterTarget = 35;
    FJitterScale = 60;
    FJitterGraphSize = 32;
    // Time-based by default; the count of 10 below matches what LoadSettings sets whenever it
    // loads a time-based period.
    FPeriodMode = TPeriodMode::pmTimeBased;
    FPeriodSampleCount = 10;
    // Five minutes expressed in days: 5 / 1440 ≈ 0.00347.
    FPeriodSampleTime = 5.0 / (24.0 * 60.0);
    FShowPacketLossTextOnTraceGraph = false;
}

TGlobalData *TGraphData::GlobalData() const
{
    // Null until SetConfigSettings links a configuration.
    return FConfigSettings ? FConfigSettings->GlobalData() : nullptr;
}

void TGraphData::LoadSettings(const TIniFile &ini, const QString &section)
{
    FWarningSpeed = ini.ReadInteger(section, QStringLiteral("WarningSpeed"), FWarningSpeed);
    // Key lookup in TIniFile ignores case, so BADSPEED finds the BadSpeed line that SaveSettings
    // writes.
    FBadSpeed = ini.ReadInteger(section, QStringLiteral("BADSPEED"), FBadSpeed);
    FColorHops = ini.ReadBool(section, QStringLiteral("ColorHops"), FColorHops);
    FColorGraph = ini.ReadBool(section, QStringLiteral("ColorGraphs"), FColorGraph);
    FGraphCurrentSample = ini.ReadBool(section, QStringLiteral("GraphCurrentSample"), FGraphCurrentSample);
    FGraphMinMaxLine = ini.ReadBool(section, QStringLiteral("GraphMinMaxRange"), FGraphMinMaxLine);
    FShowPacketLossTextOnTraceGraph =
        ini.ReadBool(section, QStringLiteral("ShowPacketLossTextOnTraceGraph"), FShowPacketLossTextOnTraceGraph);
    FOldStyleTimelineGraphs = ini.ReadBool(section, QStringLiteral("OldStyleTimelineGraphs"), FOldStyleTimelineGraphs);
    FGraphScale = ini.ReadInteger(section, QStringLiteral("GraphScale"), FGraphScale);
    FPacketLossGraphScale = ini.ReadInteger(section, QStringLiteral("PacketLossGraphScale"), FPacketLossGraphScale);
    FDefaultTimeGraphTime = ini.ReadInteger(section, QStringLiteral("TimeGraphTime"), FDefaultTimeGraphTime);
    FDefaultShowTimeGraphs = ini.ReadBool(section, QStringLiteral("ShowTimelineGraphs"), FDefaultShowTimeGraphs);
    {
        // The current period, as text, is the fallback, so a file without SampleCount keeps the
        // period, apart from the resets below.
        const QString current = PeriodToText(FPeriodMode, FPeriodSampleTime, FPeriodSampleCount);
        const TPeriodSetting period = TextToPeriod(ini.ReadString(section, QStringLiteral("SampleCount"), current));
        FPeriodMode = period.Mode;
        // A sample-number period keeps only its count, clamped to 0..2147483647 (5000000000
        // becomes 2147483647, -3 becomes 0); its time becomes 2.5 seconds in days (2.5 / 86400).
        if (period.Mode == TPeriodMode::pmSampleNumber) {
            // A count beyond 32 bits saturates.
            FPeriodSampleCount = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(period.Value, 0, std::numeric_limits<std::int32_t>::max()));
            FPeriodSampleTime = 2.5 / 86400.0;
        } else {
            // In time mode the value counts milliseconds: 300000 / 86400000 ≈ 0.00347 days, the
            // five-minute default; the count falls back to 10.
            FPeriodSampleCount = 10;
            FPeriodSampleTime = static_cast<double>(period.Value) / 86400000.0;
        }
    }
    FJitterScale = ini.ReadInteger(section, QStringLiteral("JitterScale"), FJitterScale);
    FJitterTarget = ini.ReadInteger(section, QStringLiteral("JitterTarget"), FJitterTarget);
    FGraphJitter = ini.ReadBool(section, QStringLiteral("GraphJitter"), FGraphJitter);
    FJitterGraphSize = ini.ReadInteger(section, QStringLiteral("JitterGraphSize"), FJitterGraphSize);
    FMinGraphSizeForJitter = ini.ReadInteger(section, QStringLiteral("MinGraphSizeForJitter"), FMinGraphSizeForJitter);
    // Runs after the fixed keys, on the same section.
    ReadAdditionalSettings(ini, section);
}

void TGraphData::SaveSettings(TIniFile &ini, const QString &section)
{
    // Same keys as LoadSettings reads, with the same names apart from case.
    ini.WriteInteger(section, QStringLiteral("WarningSpeed"), FWarningSpeed);
    ini.WriteInteger(section, QStringLiteral("BadSpeed"), FBadSpeed);
    ini.WriteBool(section, QStringLiteral("ColorHops"), FColorHops);
    ini.WriteBool(section, QStringLiteral("ColorGraphs"), FColorGraph);
    ini.WriteBool(section, QStringLiteral("GraphCurrentSample"), FGraphCurrentSample);
    ini.WriteBool(section, QStringLiteral("GraphMinMaxRange"), FGraphMinMaxLine);
    ini.WriteBool(section, QStringLiteral("ShowPacketLossTextOnTraceGraph"), FShowPacketLossTextOnTraceGraph);
    ini.WriteBool(section, QStringLiteral("OldStyleTimelineGraphs"), FOldStyleTimelineGraphs);
    ini.WriteInteger(section, QStringLiteral("GraphScale"), FGraphScale);
    ini.WriteInteger(section, QStringLiteral("PacketLossGraphScale"), FPacketLossGraphScale);
    ini.WriteInteger(section, QStringLiteral("TimeGraphTime"), FDefaultTimeGraphTime);
    ini.WriteBool(section, QStringLiteral("ShowTimelineGraphs"), FDefaultShowTimeGraphs);
    // One text value that TextToPeriod parses back on load.
    ini.WriteString(section, QStringLiteral("SampleCount"),
                    PeriodToText(FPeriodMode, FPeriodSampleTime, FPeriodSampleCount));
    ini.WriteInteger(section, QStringLiteral("JitterScale"), FJitterScale);
    ini.WriteInteger(section, QStringLiteral("JitterTarget"), FJitterTarget);
    ini.WriteBool(section, QStringLiteral("GraphJitter"), FGraphJitter);
    ini.WriteInteger(section, QStringLiteral("JitterGraphSize"), FJitterGraphSize);
    ini.WriteInteger(section, QStringLiteral("MinGraphSizeForJitter"), FMinGraphSizeForJitter);
    // Last, in the same position as in LoadSettings.
    WriteAdditionalSettings(ini, section);
}
