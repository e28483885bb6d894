#pragma once

#include "SettingsBase.h"
#include "WinsockUtils.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

class TConfigSettings;
class TGlobalData;
class TIniFile;

// Raised by CargoData when the cargo file cannot be opened or read.
TV_DECLARE_EXCEPTION(ECargoFileError, Exception);

// The kind of packet a trace sends; selects the engine. Stored by member name.
enum TPacketType : std::uint8_t {
    ptDefault,
    ptRawSockets,
    ptUDP,
    ptTCP,
    ptScriptEngine,
    ptCOMEngine,
    ptICMPStandard,
    ptICMPHighPerformanceTimers,
};

// Where the packet cargo comes from. Stored as its ordinal.
enum TPacketCargoType : std::uint8_t { tpctDefault, tpctPacketNumVersion, tpctString, tpctFile };

// How UDP target ports are chosen. Stored as its ordinal.
enum TUDPPacketStyle : std::uint8_t { upsUnixStyle, upsFixedTarget };

enum TThreeStateBoolean : std::uint8_t { tsbFalse, tsbTrue, tsbUnknown };

// Address family rule of name lookups. Stored as its ordinal.
enum TDNSLookupType : std::uint8_t { dlt_OSDefault, dlt_PreferIPv6, dlt_PreferIPv4, dlt_IPv6only, dlt_IPv4only };

// Member name of a packet type ("ptTCP").
QString PacketTypeToText(TPacketType type);
// The packet type of a member name in any letter case; nothing when unknown.
std::optional<TPacketType> TextToPacketType(const QString &text);

// Bounds the engine applies to values that come from settings. The stored
// values are kept as read (they round-trip through the settings file); the
// Effective...() accessors of TEngineSettings return them within these bounds,
// and the engine sizes buffers and waits only from those accessors.
struct TEngineLimits
{
    // Packet sizes: -1 and 0 keep their engine meanings (cargo length + 28,
    // engine default); an IP datagram carries at most 65535 bytes, so no
    // payload above 65500 bytes is ever built.
    static constexpr int MinPacketSize = -1;
    static constexpr int MaxPacketSize = 65500;
    // The cargo file is read up to max(packet size, 1500) bytes, which the
    // packet-size bound keeps at most this large.
    static constexpr int MinCargoFileBytes = 1500;
    static constexpr int MaxCargoFileBytes = MaxPacketSize;
    // Worker threads of the ping controller.
    static constexpr int MinThreadCount = 1;
    static constexpr int MaxThreadCount = 1000;
    // Reply time-out of one packet, milliseconds (10 minutes at most).
    static constexpr int MinTimeoutTime = 1;
    static constexpr int MaxTimeoutTime = 600000;
    // Time between trace cycles, milliseconds (one day at most).
    static constexpr std::uint32_t MinTraceInterval = 1;
    static constexpr std::uint32_t MaxTraceInterval = 86400000;
    // Delay between the requests of one cycle, milliseconds; negative means
    // automatic (-1).
    static constexpr int MaxThreadHitDelay = 60000;
    // First hop of a trace: a time-to-live byte.
    static constexpr int MinStartingHop = 1;
    static constexpr int MaxStartingHop = 255;
    // Samples kept per host by the tracing application.
    static constexpr int MaxStoredSampleCount = 10000000;
    // Automatic-save intervals, milliseconds (one second to one week).
    static constexpr int MinAutoSaveInterval = 1000;
    static constexpr int MaxAutoSaveInterval = 7 * 86400000;
    // TCP target port.
    static constexpr int DefaultTCPPort = 80;
};

// How one trace runs: packet kind, sizes, time-out, cargo, ports, worker
// threads, trace interval, name lookup rule and automatic saves.
//
// Plain fields without locking, except the cargo: CargoData may be read by
// engine threads, and computing it, as well as changing the settings it
// depends on, holds LCritical.
class TEngineSettings : public TSettingsBase
{
public:
    // Engine settings never have an owner component; `owner` is ignored.
    explicit TEngineSettings(TComponent *owner = nullptr);
    ~TEngineSettings() override;

    void Initialize() override;

    // Reads every key of `sectionName`, each with the current value as the
    // default. An invalid subnet in "Exclusions" raises EIPAddressInvalid and
    // ends the load (the exclusion list is then unchanged and the keys after
    // it are not read).
    void LoadSettings(const TIniFile &iniFile, const QString &sectionName);
    void SaveSettings(TIniFile &iniFile, const QString &sectionName);

    // The cargo data, computed on first use after a change: empty for the
    // built-in template, the template text's UTF-8 bytes for tpctString, the
    // first bytes of the cargo file for tpctFile. Raises ECargoFileError when
    // the file cannot be read (the next call tries again).
    QByteArray CargoData();
    // Computes and caches the cargo data.
    void LoadCargoData();

    // Back link to the configuration that owns this object, or null.
    TConfigSettings *ConfigSettings() const noexcept { return FConfigSettings; }
    void SetConfigSettings(TConfigSettings *value) noexcept { FConfigSettings = value; }
    // The configuration's global data, or null without a configuration.
    TGlobalData *GlobalData() const;

    bool AutoSaveData() const { return FAutoSaveData; }
    void SetAutoSaveData(bool value) { FAutoSaveData = value; }
    bool SingleThreadDNSLookup() const { return FSingleThreadDNSLookup; }
    void SetSingleThreadDNSLookup(bool value) { FSingleThreadDNSLookup = value; }
    bool AutoSaveImage() const { return FAutoSaveImage; }
    void SetAutoSaveImage(bool value) { FAutoSaveImage = value; }
    std::uint8_t ToSByte() const { return FToSByte; }
    void SetToSByte(std::uint8_t value) { FToSByte = value; }
    std::uint32_t TraceInterval() const { return FTraceInterval; }
    void SetTraceInterval(std::uint32_t value) { FTraceInterval = value; }
    std::int32_t NumberOfTimesToTrace() const { return FNumberOfTimesToTrace; }
    void SetNumberOfTimesToTrace(std::int32_t value) { FNumberOfTimesToTrace = value; }
    TPacketCargoType PacketCargoType() const { return FPacketCargoType; }
    void SetPacketCargoType(TPacketCargoType value);
    std::int32_t StoredStartingHop() const { return FStoredStartingHop; }
    void SetStoredStartingHop(std::int32_t value) { FStoredStartingHop = value; }
    std::int32_t AutoSaveImageInterval() const { return FAutoSaveImageInterval; }
    void SetAutoSaveImageInterval(std::int32_t value) { FAutoSaveImageInterval = value; }
    std::int32_t AutoSaveDataInterval() const { return FAutoSaveDataInterval; }
    void SetAutoSaveDataInterval(std::int32_t value) { FAutoSaveDataInterval = value; }
    std::int32_t ThreadHitDelay() const { return FThreadHitDelay; }
    void SetThreadHitDelay(std::int32_t value) { FThreadHitDelay = value; }
    std::int32_t MaxStoredSampleCount() const { return FMaxStoredSampleCount; }
    void SetMaxStoredSampleCount(std::int32_t value) { FMaxStoredSampleCount = value; }
    std::int32_t TimeoutTime() const { return FTimeoutTime; }
    void SetTimeoutTime(std::int32_t value) { FTimeoutTime = value; }
    std::int32_t MaxThreadCount() const { return FMaxThreadCount; }
    void SetMaxThreadCount(std::int32_t value) { FMaxThreadCount = value; }
    std::int32_t PacketSizeIPv4() const { return FPacketSizeIPv4; }
    void SetPacketSizeIPv4(std::int32_t value) { FPacketSizeIPv4 = value; }
    const QString &SourceAdapterAddress() const { return FSourceAdapterAddress; }
    void SetSourceAdapterAddress(const QString &value) { FSourceAdapterAddress = value; }
    const QString &AutoSaveDataFilename() const { return FAutoSaveDataFilename; }
    void SetAutoSaveDataFilename(const QString &value) { FAutoSaveDataFilename = value; }
    const QString &AutoSaveImageType() const { return FAutoSaveImageType; }
    void SetAutoSaveImageType(const QString &value) { FAutoSaveImageType = value; }
    const QString &AutoSaveImageFilename() const { return FAutoSaveImageFilename; }
    void SetAutoSaveImageFilename(const QString &value) { FAutoSaveImageFilename = value; }
    QString PacketCargoFile() const;
    void SetPacketCargoFile(const QString &value);
    TPacketType PacketType() const { return FPacketType; }
    void SetPacketType(TPacketType value) { FPacketType = value; }
    std::int32_t TCPPort() const { return FTCPPort; }
    void SetTCPPort(std::int32_t value) { FTCPPort = value; }
    TThreeStateBoolean UseWinPCap() const { return FUseWinPCap; }
    void SetUseWinPCap(TThreeStateBoolean value) { FUseWinPCap = value; }
    const QString &ComEngineClassName() const { return FComEngineClassName; }
    void SetComEngineClassName(const QString &value) { FComEngineClassName = value; }
    std::int32_t UDPTargetPort() const { return FUDPTargetPort; }
    void SetUDPTargetPort(std::int32_t value) { FUDPTargetPort = value; }
    QString PacketCargoString() const;
    void SetPacketCargoString(const QString &value);
    TUDPPacketStyle UDPPacketStyle() const { return FUDPPacketStyle; }
    void SetUDPPacketStyle(TUDPPacketStyle value) { FUDPPacketStyle = value; }
    const QString &UDPPacketType() const { return FUDPPacketType; }
    void SetUDPPacketType(const QString &value) { FUDPPacketType = value; }
    bool SetDontFragmentFlag() const { return FSetDontFragmentFlag; }
    void SetSetDontFragmentFlag(bool value) { FSetDontFragmentFlag = value; }
    TDNSLookupType DNSLookupType() const { return FDNSLookupType; }
    void SetDNSLookupType(TDNSLookupType value) { FDNSLookupType = value; }
    std::int32_t PacketSizeIPv6() const { return FPacketSizeIPv6; }
    void SetPacketSizeIPv6(std::int32_t value) { FPacketSizeIPv6 = value; }

    // The values above within TEngineLimits, for sizing buffers and waits.
    std::int32_t EffectivePacketSizeIPv4() const;
    std::int32_t EffectivePacketSizeIPv6() const;
    std::int32_t EffectiveMaxThreadCount() const;
    std::int32_t EffectiveTimeoutTime() const;
    std::uint32_t EffectiveTraceInterval() const;
    // -1 (automatic) for any negative delay.
    std::int32_t EffectiveThreadHitDelay() const;
    std::int32_t EffectiveStartingHop() const;
    std::int32_t EffectiveMaxStoredSampleCount() const;
    std::int32_t EffectiveAutoSaveDataInterval() const;
    std::int32_t EffectiveAutoSaveImageInterval() const;
    // The TCP port when it is 1 to 65535, else TEngineLimits::DefaultTCPPort.
    std::int32_t EffectiveTCPPort() const;

    // Subnets whose changes do not count as route changes.
    TSubnetList RouteChangeExclusions;

private:
    // The table of INI keys (EngineSettings.cpp) loads, saves and resets the
    // fields below.
    friend struct TEngineSettingsKey;

    bool FAutoSaveData;
    bool FSingleThreadDNSLookup;
    bool FAutoSaveImage;
    std::uint8_t FToSByte;
    std::uint32_t FTraceInterval;
    std::int32_t FNumberOfTimesToTrace;
    TPacketCargoType FPacketCargoType;
    std::int32_t FStoredStartingHop;
    std::int32_t FAutoSaveImageInterval;
    std::int32_t FAutoSaveDataInterval;
    std::int32_t FThreadHitDelay;
    std::int32_t FMaxStoredSampleCount;
    std::int32_t FTimeoutTime;
    std::int32_t FMaxThreadCount;
    std::int32_t FPacketSizeIPv4;
    QString FSourceAdapterAddress;
    QString FAutoSaveDataFilename;
    QString FAutoSaveImageType;
    QString FAutoSaveImageFilename;
    QString FPacketCargoFile;
    TPacketType FPacketType;
    std::int32_t FTCPPort;
    TThreeStateBoolean FUseWinPCap;
    TConfigSettings *FConfigSettings = nullptr;
    QString FComEngineClassName;
    std::int32_t FUDPTargetPort;
    QByteArray FCargoData;
    bool LCargoLoaded;
    QString FPacketCargoString;
    TUDPPacketStyle FUDPPacketStyle;
    QString FUDPPacketType;
    bool FSetDontFragmentFlag;
    TDNSLookupType FDNSLookupType;
    std::int32_t FPacketSizeIPv6;
};
