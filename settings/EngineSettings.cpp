#include "EngineSettings.h"

#include "CommaText.h"
#include "ConfigSettings.h"
#include "IniFile.h"
#include "TVUtils.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::array<const char *, 8> PacketTypeNames = {
    "ptDefault",      "ptRawSockets", "ptUDP",          "ptTCP",
    "ptScriptEngine", "ptCOMEngine",  "ptICMPStandard", "ptICMPHighPerformanceTimers",
};

// Result of an integer read whose failure has its own fallback: nothing when
// the key is absent, else whether the stored text was an integer and its value.
struct TGuardedRead
{
    bool Present = false;
    bool Valid = false;
    int Value = 0;
};

TGuardedRead ReadGuarded(const TIniFile &ini, const QString &section, const QString &key)
{
    TGuardedRead result;
    std::optional<QString> text = ini.Value(section, key);
    if (!text)
        return result;
    result.Present = true;
    if (std::optional<int> value = TIniFile::ParseInteger(*text)) {
        result.Valid = true;
        result.Value = *value;
    }
    return result;
}

} // namespace

QString PacketTypeToText(TPacketType type)
{
    const auto index = static_cast<std::size_t>(type);
    return index < PacketTypeNames.size() ? QString::fromLatin1(PacketTypeNames[index])
                                          : QString::fromLatin1(PacketTypeNames[0]);
}

std::optional<TPacketType> TextToPacketType(const QString &text)
{
    for (std::size_t i = 0; i < PacketTypeNames.size(); ++i) {
        if (text.compare(QLatin1String(PacketTypeNames[i]), Qt::CaseInsensitive) == 0)
            return static_cast<TPacketType>(i);
    }
    return std::nullopt;
}

TEngineSettings::TEngineSettings(TComponent *) : TSettingsBase(nullptr)
{
    TEngineSettings::Initialize();
}

TEngineSettings::~TEngineSettings()
{
    SendFreeNotices();
}

void TEngineSettings::Initialize()
{
    std::lock_guard lock(LCritical);
    FAutoSaveData = false;
    FSingleThreadDNSLookup = false;
    FAutoSaveImage = false;
    FToSByte = 0;
    FTraceInterval = 2500;
    FNumberOfTimesToTrace = 0;
    FPacketCargoType = tpctPacketNumVersion;
    FStoredStartingHop = 1;
    FAutoSaveImageInterval = 1800000;
    FAutoSaveDataInterval = 1800000;
    FThreadHitDelay = -1;
    FMaxStoredSampleCount = 250000;
    FTimeoutTime = 3000;
    FMaxThreadCount = 100;
    FPacketSizeIPv4 = 56;
    FSourceAdapterAddress.clear();
    FAutoSaveDataFilename = QStringLiteral("$dest $date $hour00");
    FAutoSaveImageType = QStringLiteral("png");
    FAutoSaveImageFilename = QStringLiteral("$dest");
    FPacketCargoFile.clear();
    FPacketType = ptDefault;
    FTCPPort = 80;
    FUseWinPCap = tsbUnknown;
    FComEngineClassName.clear();
    FUDPTargetPort = 0;
    FCargoData.clear();
    LCargoLoaded = false;
    FPacketCargoString.clear();
    FUDPPacketStyle = upsUnixStyle;
    FUDPPacketType.clear();
    FSetDontFragmentFlag = false;
    FDNSLookupType = dlt_OSDefault;
    FPacketSizeIPv6 = 56;
    RouteChangeExclusions.clear();
}

TGlobalData *TEngineSettings::GlobalData() const
{
    return FConfigSettings ? FConfigSettings->GlobalData() : nullptr;
}

void TEngineSettings::SetPacketCargoType(TPacketCargoType value)
{
    std::lock_guard lock(LCritical);
    FPacketCargoType = value;
    LCargoLoaded = false;
}

QString TEngineSettings::PacketCargoFile() const
{
    std::lock_guard lock(LCritical);
    return FPacketCargoFile;
}

void TEngineSettings::SetPacketCargoFile(const QString &value)
{
    std::lock_guard lock(LCritical);
    FPacketCargoFile = value;
    LCargoLoaded = false;
}

QString TEngineSettings::PacketCargoString() const
{
    std::lock_guard lock(LCritical);
    return FPacketCargoString;
}

void TEngineSettings::SetPacketCargoString(const QString &value)
{
    std::lock_guard lock(LCritical);
    FPacketCargoString = value;
    LCargoLoaded = false;
}

std::int32_t TEngineSettings::EffectivePacketSizeIPv4() const
{
    return std::clamp(FPacketSizeIPv4, TEngineLimits::MinPacketSize, TEngineLimits::MaxPacketSize);
}

std::int32_t TEngineSettings::EffectivePacketSizeIPv6() const
{
    return std::clamp(FPacketSizeIPv6, TEngineLimits::MinPacketSize, TEngineLimits::MaxPacketSize);
}

std::int32_t TEngineSettings::EffectiveMaxThreadCount() const
{
    return std::clamp(FMaxThreadCount, TEngineLimits::MinThreadCount, TEngineLimits::MaxThreadCount);
}

std::int32_t TEngineSettings::EffectiveTimeoutTime() const
{
    return std::clamp(FTimeoutTime, TEngineLimits::MinTimeoutTime, TEngineLimits::MaxTimeoutTime);
}

std::uint32_t TEngineSettings::EffectiveTraceInterval() const
{
    return std::clamp(FTraceInterval, TEngineLimits::MinTraceInterval, TEngineLimits::MaxTraceInterval);
}

std::int32_t TEngineSettings::EffectiveThreadHitDelay() const
{
    return FThreadHitDelay < 0 ? -1 : std::min(FThreadHitDelay, TEngineLimits::MaxThreadHitDelay);
}

std::int32_t TEngineSettings::EffectiveStartingHop() const
{
    return std::clamp(FStoredStartingHop, TEngineLimits::MinStartingHop, TEngineLimits::MaxStartingHop);
}

std::int32_t TEngineSettings::EffectiveMaxStoredSampleCount() const
{
    return std::clamp(FMaxStoredSampleCount, 1, TEngineLimits::MaxStoredSampleCount);
}

std::int32_t TEngineSettings::EffectiveAutoSaveDataInterval() const
{
    return std::clamp(FAutoSaveDataInterval, TEngineLimits::MinAutoSaveInterval, TEngineLimits::MaxAutoSaveInterval);
}

std::int32_t TEngineSettings::EffectiveAutoSaveImageInterval() const
{
    return std::clamp(FAutoSaveImageInterval, TEngineLimits::MinAutoSaveInterval, TEngineLimits::MaxAutoSaveInterval);
}

std::int32_t TEngineSettings::EffectiveTCPPort() const
{
    return FTCPPort >= 1 && FTCPPort <= 65535 ? FTCPPort : TEngineLimits::DefaultTCPPort;
}

QByteArray TEngineSettings::CargoData()
{
    std::lock_guard lock(LCritical);
    if (!LCargoLoaded) {
        // Computed without re-taking the lock (it is not recursive).
        QByteArray data;
        switch (FPacketCargoType) {
        case tpctString:
            data = FPacketCargoString.toUtf8();
            break;
        case tpctFile: {
            const QByteArray name = QFile::encodeName(FPacketCargoFile);
            // Non-blocking so that a FIFO cannot hang the reader; only regular
            // files have a size, so other kinds give empty cargo.
            int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0) {
                const int err = errno;
                throw ECargoFileError(QStringLiteral("Cannot open file \"%1\". %2")
                                          .arg(FPacketCargoFile, QString::fromLocal8Bit(std::strerror(err))));
            }
            struct stat st
            {
            };
            if (::fstat(fd, &st) != 0) {
                const int err = errno;
                ::close(fd);
                throw ECargoFileError(QStringLiteral("Cannot read file \"%1\". %2")
                                          .arg(FPacketCargoFile, QString::fromLocal8Bit(std::strerror(err))));
            }
            const qint64 limit = std::max<qint64>(EffectivePacketSizeIPv4(), TEngineLimits::MinCargoFileBytes);
            const qint64 wanted = S_ISREG(st.st_mode) ? std::min<qint64>(st.st_size, limit) : 0;
            data.resize(static_cast<qsizetype>(wanted));
            qint64 done = 0;
            while (done < wanted) {
                ssize_t n = ::read(fd, data.data() + done, static_cast<size_t>(wanted - done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    const int err = errno;
                    ::close(fd);
                    throw ECargoFileError(QStringLiteral("Cannot read file \"%1\". %2")
                                              .arg(FPacketCargoFile, QString::fromLocal8Bit(std::strerror(err))));
                }
                if (n == 0)
                    break; // the file shrank meanwhile
                done += n;
            }
            ::close(fd);
            data.truncate(static_cast<qsizetype>(done));
            break;
        }
        default:
            break; // built-in template
        }
        FCargoData = data;
        LCargoLoaded = true;
    }
    return FCargoData;
}

void TEngineSettings::LoadCargoData()
{
    {
        std::lock_guard lock(LCritical);
        LCargoLoaded = false;
    }
    CargoData();
}

void TEngineSettings::LoadSettings(const TIniFile &ini, const QString &section)
{
    {
        const QString text = ini.ReadString(section, QStringLiteral("PacketType"), PacketTypeToText(FPacketType));
        FPacketType = TextToPacketType(text).value_or(ptDefault);
        if (FPacketType == ptTCP) {
            // TCP probes want a shorter wait and a bare header by default.
            if (FTimeoutTime == 9999)
                FTimeoutTime = 3000;
            if (FPacketSizeIPv4 == 56)
                FPacketSizeIPv4 = 40;
        }
    }
    FTimeoutTime = ini.ReadInteger(section, QStringLiteral("TimeoutTime"), FTimeoutTime);
    FPacketSizeIPv4 = ini.ReadInteger(section, QStringLiteral("PacketSize"), FPacketSizeIPv4);
    FPacketSizeIPv6 = ini.ReadInteger(section, QStringLiteral("PacketSizeIPv6"), FPacketSizeIPv6);

    if (TGuardedRead r = ReadGuarded(ini, section, QStringLiteral("PacketCargoType")); r.Present) {
        // An unreadable or unknown cargo type falls back to the built-in one.
        const bool known = r.Valid && r.Value >= tpctDefault && r.Value <= tpctFile;
        SetPacketCargoType(known ? static_cast<TPacketCargoType>(r.Value) : tpctPacketNumVersion);
    }
    SetPacketCargoString(ini.ReadString(section, QStringLiteral("PacketCargoString"), PacketCargoString()));
    SetPacketCargoFile(ini.ReadString(section, QStringLiteral("PacketCargoFile"), PacketCargoFile()));
    if (TGuardedRead r = ReadGuarded(ini, section, QStringLiteral("ToSByte")); r.Present)
        FToSByte = r.Valid ? static_cast<std::uint8_t>(r.Value & 0xFF) : 0;
    FSetDontFragmentFlag = ini.ReadBool(section, QStringLiteral("SetDontFragmentFlag"), FSetDontFragmentFlag);
    FSourceAdapterAddress = ini.ReadString(section, QStringLiteral("SourceAdapterAddress"), FSourceAdapterAddress);
    FMaxThreadCount = ini.ReadInteger(section, QStringLiteral("MaxThreadCount"), FMaxThreadCount);
    FStoredStartingHop = ini.ReadInteger(section, QStringLiteral("StartingHop"), FStoredStartingHop);
    {
        const QString text = ini.ReadString(section, QStringLiteral("TraceDelay"), DurationToText(FTraceInterval));
        const std::int64_t ms = TextToDuration(text, 0);
        // The interval is a 32-bit count: longer durations saturate.
        FTraceInterval =
            ms <= 0 ? 15000u
                    : static_cast<std::uint32_t>(std::min<std::int64_t>(ms, std::numeric_limits<std::uint32_t>::max()));
    }
    FMaxStoredSampleCount = ini.ReadInteger(section, QStringLiteral("MaxStoredSampleCount"), FMaxStoredSampleCount);
    FNumberOfTimesToTrace = ini.ReadInteger(section, QStringLiteral("TraceCount"), FNumberOfTimesToTrace);
    FSingleThreadDNSLookup = ini.ReadBool(section, QStringLiteral("NonThreadedDNS"), FSingleThreadDNSLookup);
    FComEngineClassName = ini.ReadString(section, QStringLiteral("ComEngineName"), FComEngineClassName);
    FThreadHitDelay = ini.ReadInteger(section, QStringLiteral("InterHopDelay"), FThreadHitDelay);
    FAutoSaveData = ini.ReadBool(section, QStringLiteral("AutoSaveData"), FAutoSaveData);
    FAutoSaveDataInterval = ini.ReadInteger(section, QStringLiteral("AutoSaveDataInterval"), FAutoSaveDataInterval);
    FAutoSaveDataFilename = ini.ReadString(section, QStringLiteral("AutoSaveDataFileName"), FAutoSaveDataFilename);
    FAutoSaveImage = ini.ReadBool(section, QStringLiteral("AutoSaveImage"), FAutoSaveImage);
    FAutoSaveImageInterval = ini.ReadInteger(section, QStringLiteral("AutoSaveImageInterval"), FAutoSaveImageInterval);
    FAutoSaveImageFilename = ini.ReadString(section, QStringLiteral("AutoSaveImageFileName"), FAutoSaveImageFilename);
    FAutoSaveImageType = ini.ReadString(section, QStringLiteral("AutoSaveImageFileType"), FAutoSaveImageType);
    // Parsed completely before it replaces the list, so an invalid subnet
    // leaves the list as it was.
    RouteChangeExclusions =
        SubnetListFromTexts(FromCommaText(ini.ReadString(section, QStringLiteral("Exclusions"), QString())));
    FUDPTargetPort = ini.ReadInteger(section, QStringLiteral("UDPTargetPort"), FUDPTargetPort);
    if (TGuardedRead r = ReadGuarded(ini, section, QStringLiteral("UDPPacketStyle")); r.Valid) {
        const int value = r.Value & 0xFF;
        if (value <= upsFixedTarget)
            FUDPPacketStyle = static_cast<TUDPPacketStyle>(value);
    }
    FUDPPacketType = ini.ReadString(section, QStringLiteral("UDPPacketType"), FUDPPacketType);
    FTCPPort = ini.ReadInteger(section, QStringLiteral("TCPTargetPort"), FTCPPort);
    switch (ini.ReadInteger(section, QStringLiteral("UseWinPCap"), 2)) {
    case 0:
        FUseWinPCap = tsbFalse;
        break;
    case 1:
        FUseWinPCap = tsbTrue;
        break;
    default:
        FUseWinPCap = tsbUnknown;
        break;
    }
    if (TGuardedRead r = ReadGuarded(ini, section, QStringLiteral("DNSLookupType")); r.Valid) {
        const int value = r.Value & 0xFF;
        if (value <= dlt_IPv4only)
            FDNSLookupType = static_cast<TDNSLookupType>(value);
    }
    ReadAdditionalSettings(ini, section);
}

void TEngineSettings::SaveSettings(TIniFile &ini, const QString &section)
{
    ini.WriteInteger(section, QStringLiteral("TimeoutTime"), FTimeoutTime);
    ini.WriteInteger(section, QStringLiteral("PacketSize"), FPacketSizeIPv4);
    ini.WriteInteger(section, QStringLiteral("PacketSizeIPv6"), FPacketSizeIPv6);
    ini.WriteInteger(section, QStringLiteral("PacketCargoType"), static_cast<int>(PacketCargoType()));
    ini.WriteString(section, QStringLiteral("PacketCargoString"), PacketCargoString());
    ini.WriteString(section, QStringLiteral("PacketCargoFile"), PacketCargoFile());
    ini.WriteInteger(section, QStringLiteral("ToSByte"), FToSByte);
    ini.WriteBool(section, QStringLiteral("SetDontFragmentFlag"), FSetDontFragmentFlag);
    ini.WriteString(section, QStringLiteral("SourceAdapterAddress"), FSourceAdapterAddress);
    ini.WriteInteger(section, QStringLiteral("MaxThreadCount"), FMaxThreadCount);
    ini.WriteInteger(section, QStringLiteral("StartingHop"), FStoredStartingHop);
    ini.WriteString(section, QStringLiteral("TraceDelay"), DurationToText(FTraceInterval));
    ini.WriteInteger(section, QStringLiteral("MaxStoredSampleCount"), FMaxStoredSampleCount);
    ini.WriteInteger(section, QStringLiteral("TraceCount"), FNumberOfTimesToTrace);
    ini.WriteBool(section, QStringLiteral("NonThreadedDNS"), FSingleThreadDNSLookup);
    ini.WriteString(section, QStringLiteral("PacketType"), PacketTypeToText(FPacketType));
    ini.WriteString(section, QStringLiteral("ComEngineName"), FComEngineClassName);
    ini.WriteInteger(section, QStringLiteral("InterHopDelay"), FThreadHitDelay);
    ini.WriteBool(section, QStringLiteral("AutoSaveData"), FAutoSaveData);
    ini.WriteInteger(section, QStringLiteral("AutoSaveDataInterval"), FAutoSaveDataInterval);
    ini.WriteString(section, QStringLiteral("AutoSaveDataFileName"), FAutoSaveDataFilename);
    ini.WriteBool(section, QStringLiteral("AutoSaveImage"), FAutoSaveImage);
    ini.WriteInteger(section, QStringLiteral("AutoSaveImageInterval"), FAutoSaveImageInterval);
    ini.WriteString(section, QStringLiteral("AutoSaveImageFileName"), FAutoSaveImageFilename);
    ini.WriteString(section, QStringLiteral("AutoSaveImageFileType"), FAutoSaveImageType);
    ini.WriteString(section, QStringLiteral("Exclusions"), ToCommaText(SubnetListToTexts(RouteChangeExclusions)));
    ini.WriteInteger(section, QStringLiteral("UDPTargetPort"), FUDPTargetPort);
    ini.WriteInteger(section, QStringLiteral("UDPPacketStyle"), static_cast<int>(FUDPPacketStyle));
    ini.WriteString(section, QStringLiteral("UDPPacketType"), FUDPPacketType);
    ini.WriteInteger(section, QStringLiteral("TCPTargetPort"), FTCPPort);
    ini.WriteInteger(section, QStringLiteral("UseWinPCap"), static_cast<int>(FUseWinPCap));
    ini.WriteInteger(section, QStringLiteral("DNSLookupType"), static_cast<int>(FDNSLookupType));
    WriteAdditionalSettings(ini, section);
}
