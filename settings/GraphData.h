/*
 * Declares one configuration's display settings (latency thresholds, colouring, graph scales, the
 * jitter graph and the sample period), each a private field behind a getter and setter. Initialize
 * fills the defaults, and LoadSettings and SaveSettings move every field to and from one named
 * section of a TIniFile. The period is held as a mode plus a sample count and a length in days;
 * loading resets whichever of the two the mode does not use. A link to the owning configuration is
 * kept so that GlobalData can reach the application-wide settings through it.
 */
#pragma once

#include "SettingsBase.h"
#include "TVUtils.h"

#include <cstdint>

// Only pointers and references to these types appear here, so declarations are enough.
class TConfigSettings;
class TGlobalData;
class TIniFile;

// Display settings of one configuration: latency thresholds, colouring, graph
// scales, the jitter graph and the default sample period.
class TGraphData : public TSettingsBase
{
public:
    // Display settings never have an owner component; `owner` is ignored.
    explicit TGraphData(TComponent *owner = nullptr);
    ~TGraphData() override;

    void Initialize() override;

    // Every key of `sectionName` (current values as defaults), then the
    // extra settings of the same section.
    void LoadSettings(const TIniFile &iniFile, const QString &sectionName);
    // Writes the keys LoadSettings reads, then the extra settings; keys absent from the section
    // are added to it.
    void SaveSettings(TIniFile &iniFile, const QString &sectionName);

    // Back link to the configuration that owns this object, or null.
    TConfigSettings *ConfigSettings() const noexcept { return FConfigSettings; }
    // This object never deletes the configuration, and Initialize leaves the link as it is.
    void SetConfigSettings(TConfigSettings *value) noexcept { FConfigSettings = value; }
    // The configuration's global data, or null without a configuration.
    TGlobalData *GlobalData() const;

    bool DefaultShowTimeGraphs() const { return FDefaultShowTimeGraphs; }
    void SetDefaultShowTimeGraphs(bool value) { FDefaultShowTimeGraphs = value; }
    bool GraphCurrentSample() const { return FGraphCurrentSample; }
    void SetGraphCurrentSample(bool value) { FGraphCurrentSample = value; }
    bool ColorGraph() const { return FColorGraph; }
    void SetColorGraph(bool value) { FColorGraph = value; }
    bool GraphMinMaxLine() const { return FGraphMinMaxLine; }
    void SetGraphMinMaxLine(bool value) { FGraphMinMaxLine = value; }
    bool OldStyleTimelineGraphs() const { return FOldStyleTimelineGraphs; }
    void SetOldStyleTimelineGraphs(bool value) { FOldStyleTimelineGraphs = value; }
    bool ColorHops() const { return FColorHops; }
    void SetColorHops(bool value) { FColorHops = value; }
    std::int32_t WarningSpeed() const { return FWarningSpeed; }
    void SetWarningSpeed(std::int32_t value) { FWarningSpeed = value; }
    std::int32_t BadSpeed() const { return FBadSpeed; }
    void SetBadSpeed(std::int32_t value) { FBadSpeed = value; }
    std::int32_t PacketLossGraphScale() const { return FPacketLossGraphScale; }
    void SetPacketLossGraphScale(std::int32_t value) { FPacketLossGraphScale = value; }
    std::int32_t GraphScale() const { return FGraphScale; }
    void SetGraphScale(std::int32_t value) { FGraphScale = value; }
    std::int32_t DefaultTimeGraphTime() const { return FDefaultTimeGraphTime; }
    void SetDefaultTimeGraphTime(std::int32_t value) { FDefaultTimeGraphTime = value; }
    bool GraphJitter() const { return FGraphJitter; }
    void SetGraphJitter(bool value) { FGraphJitter = value; }
    std::int32_t MinGraphSizeForJitter() const { return FMinGraphSizeForJitter; }
    void SetMinGraphSizeForJitter(std::int32_t value) { FMinGraphSizeForJitter = value; }
    std::int32_t JitterTarget() const { return FJitterTarget; }
    void SetJitterTarget(std::int32_t value) { FJitterTarget = value; }
    std::int32_t JitterScale() const { return FJitterScale; }
    void SetJitterScale(std::int32_t value) { FJitterScale = value; }
    std::int32_t JitterGraphSize() const { return FJitterGraphSize; }
    void SetJitterGraphSize(std::int32_t value) { FJitterGraphSize = value; }
    TPeriodMode PeriodMode() const { return FPeriodMode; }
    // Leaves the count and length alone; only LoadSettings adjusts them to the mode.
    void SetPeriodMode(TPeriodMode value) { FPeriodMode = value; }
    std::int32_t PeriodSampleCount() const { return FPeriodSampleCount; }
    void SetPeriodSampleCount(std::int32_t value) { FPeriodSampleCount = value; }
    // Period length in days.
    double PeriodSampleTime() const { return FPeriodSampleTime; }
    void SetPeriodSampleTime(double value) { FPeriodSampleTime = value; }
    bool ShowPacketLossTextOnTraceGraph() const { return FShowPacketLossTextOnTraceGraph; }
    void SetShowPacketLossTextOnTraceGraph(bool value) { FShowPacketLossTextOnTraceGraph = value; }

private:
    bool FDefaultShowTimeGraphs;
    bool FGraphCurrentSample;
    bool FColorGraph;
    bool FGraphMinMaxLine;
    bool FOldStyleTimelineGraphs;
    bool FColorHops;
    // Initialize sets 200 here and 500 in FBadSpeed.
    std::int32_t FWarningSpeed;
    std::int32_t FBadSpeed;
    std::int32_t FPacketLossGraphScale;
    std::int32_t FGraphScale;
    std::int32_t FDefaultTimeGraphTime;
    // The only field with an in-class default; Initialize does not reset it.
    TConfigSettings *FConfigSettings = nullptr;
    bool FGraphJitter;
    std::int32_t FMinGraphSizeForJitter;
    std::int32_t FJitterTarget;
    std::int32_t FJitterScale;
    std::int32_t FJitterGraphSize;
    TPeriodMode FPeriodMode;
    // Meaningful in pmSampleNumber mode, clamped to 0..2147483647 on load; a time-based load sets
    // 10.
    std::int32_t FPeriodSampleCount;
    // In days: 5 / 1440 by default, 2.5 / 86400 after loading a sample-number period.
    double FPeriodSampleTime;
    bool FShowPacketLossTextOnTraceGraph;
};
