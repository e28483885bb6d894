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
#include <span>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <variant>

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

// The member name of ordinal `index`; the first name for an unknown ordinal.
QString NameOfOrdinal(std::span<const char *const> names, std::int64_t index)
{
    return index >= 0 && static_cast<std::uint64_t>(index) < names.size()
               ? QString::fromLatin1(names[static_cast<std::size_t>(index)])
               : QString::fromLatin1(names[0]);
}

// The ordinal of a member name in any letter case; nothing when unknown.
std::optional<std::int64_t> OrdinalOfName(std::span<const char *const> names, const QString &text)
{
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (text.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0)
            return static_cast<std::int64_t>(i);
    }
    return std::nullopt;
}

} // namespace

// One INI key of the engine settings: its name, the field it stores, the form
// of its stored text, the field's default and the quirks of reading it.
//
// All() lists the keys in the order SaveSettings writes them. LoadSettings
// reads them in the same order, except that the keys marked ReadFirst come
// before all others; a key that raises (an invalid subnet) ends the load.
struct TEngineSettingsKey
{
    using S = TEngineSettings;

    enum TKind : std::uint8_t {
        Integer,    // 32-bit integer; an unreadable text keeps the current value
        Flag,       // 0 or 1; any non-zero integer reads as true
        Text,       // the text as stored
        Duration,   // milliseconds, stored as duration text ("2.5 seconds")
        EnumText,   // an enumeration stored by member name (Names)
        Ordinal,    // an enumeration or byte stored as an integer, kept only within 0..Max
        SubnetList, // subnets, stored as comma text
    };

    using TNumberField =
        std::variant<bool S::*, std::int32_t S::*, std::uint32_t S::*, std::uint8_t S::*, TPacketType S::*,
                     TPacketCargoType S::*, TUDPPacketStyle S::*, TThreeStateBoolean S::*, TDNSLookupType S::*>;

    const char *Name = nullptr;
    TKind Kind = Integer;
    // The field: a number for every kind but Text and SubnetList.
    TNumberField NumberField;
    QString S::*TextField = nullptr;
    TSubnetList S::*ListField = nullptr;
    // The value of a new object; Text keys have DefaultText (null: empty) and
    // SubnetList keys an empty list.
    std::int64_t Default = 0;
    const char *DefaultText = nullptr;
    // Ordinal: the highest value kept. Duration: longer durations saturate to it.
    std::int64_t Max = 0;
    // Ordinal: only the low byte of the stored integer counts.
    bool LowByte = false;
    // Ordinal, Duration: the value that an unreadable or out-of-range text
    // reads as; nothing keeps the current value.
    std::optional<std::int64_t> Fallback;
    // An absent key reads as the default instead of keeping the current value.
    bool ResetWhenAbsent = false;
    // Read before the other keys: AfterRead changes values that later keys
    // take as their defaults.
    bool ReadFirst = false;
    // The cargo data depends on the field: it changes under the lock and drops
    // the cached cargo.
    bool Cargo = false;
    // EnumText: the member names by ordinal.
    std::span<const char *const> Names;
    // Runs after every read of the key, whether or not it was present.
    void (*AfterRead)(S &) = nullptr;

    static std::span<const TEngineSettingsKey> All();

    // Sets the field to its default (the caller holds the lock).
    void Reset(S &s) const;
    void Load(S &s, const TIniFile &ini, const QString &section) const;
    void Save(const S &s, TIniFile &ini, const QString &section) const;

private:
    static constexpr TEngineSettingsKey Make(const char *name, TKind kind)
    {
        TEngineSettingsKey key;
        key.Name = name;
        key.Kind = kind;
        return key;
    }
    static constexpr TEngineSettingsKey Int(const char *name, std::int32_t S::*field, std::int32_t def)
    {
        TEngineSettingsKey key = Make(name, Integer);
        key.NumberField = field;
        key.Default = def;
        return key;
    }
    static constexpr TEngineSettingsKey Bool(const char *name, bool S::*field, bool def)
    {
        TEngineSettingsKey key = Make(name, Flag);
        key.NumberField = field;
        key.Default = def ? 1 : 0;
        return key;
    }
    static constexpr TEngineSettingsKey String(const char *name, QString S::*field, const char *def = nullptr)
    {
        TEngineSettingsKey key = Make(name, Text);
        key.TextField = field;
        key.DefaultText = def;
        return key;
    }
    // Saturates at the largest 32-bit count; `fallback` for nothing positive.
    static constexpr TEngineSettingsKey Millis(const char *name, std::uint32_t S::*field, std::uint32_t def,
                                               std::uint32_t fallback)
    {
        TEngineSettingsKey key = Make(name, Duration);
        key.NumberField = field;
        key.Default = def;
        key.Max = std::numeric_limits<std::uint32_t>::max();
        key.Fallback = fallback;
        return key;
    }
    template <class T>
    static constexpr TEngineSettingsKey Named(const char *name, T S::*field, T def, std::span<const char *const> names)
    {
        TEngineSettingsKey key = Make(name, EnumText);
        key.NumberField = field;
        key.Default = def;
        key.Names = names;
        return key;
    }
    template <class T>
    static constexpr TEngineSettingsKey Guarded(const char *name, T S::*field, std::int64_t def, std::int64_t max)
    {
        TEngineSettingsKey key = Make(name, Ordinal);
        key.NumberField = field;
        key.Default = def;
        key.Max = max;
        return key;
    }
    static constexpr TEngineSettingsKey Subnets(const char *name, TSubnetList S::*field)
    {
        TEngineSettingsKey key = Make(name, SubnetList);
        key.ListField = field;
        key.ResetWhenAbsent = true;
        return key;
    }

    constexpr TEngineSettingsKey OrElse(std::int64_t fallback) const
    {
        TEngineSettingsKey key = *this;
        key.Fallback = fallback;
        return key;
    }
    constexpr TEngineSettingsKey OfLowByte() const
    {
        TEngineSettingsKey key = *this;
        key.LowByte = true;
        return key;
    }
    constexpr TEngineSettingsKey DefaultWhenAbsent() const
    {
        TEngineSettingsKey key = *this;
        key.ResetWhenAbsent = true;
        return key;
    }
    constexpr TEngineSettingsKey OfCargo() const
    {
        TEngineSettingsKey key = *this;
        key.Cargo = true;
        return key;
    }
    constexpr TEngineSettingsKey First(void (*afterRead)(S &)) const
    {
        TEngineSettingsKey key = *this;
        key.ReadFirst = true;
        key.AfterRead = afterRead;
        return key;
    }

    QString DefaultString() const { return DefaultText ? QString::fromUtf8(DefaultText) : QString(); }

    // The field's value; the caller holds the lock for cargo keys.
    std::int64_t Number(const S &s) const
    {
        return std::visit([&s](auto field) { return static_cast<std::int64_t>(s.*field); }, NumberField);
    }

    // Runs `change` on the field, under the lock for cargo keys.
    template <class F>
    void Change(S &s, F &&change) const
    {
        if (!Cargo) {
            change();
            return;
        }
        std::lock_guard lock(s.LCritical);
        change();
        s.LCargoLoaded = false;
    }
    // Reads the field through `get`, under the lock for cargo keys.
    template <class F>
    auto Current(const S &s, F &&get) const
    {
        if (!Cargo)
            return get();
        std::lock_guard lock(s.LCritical);
        return get();
    }

    void StoreNumber(S &s, std::int64_t value) const
    {
        Change(s, [&] {
            std::visit(
                [&](auto field) {
                    using T = std::remove_reference_t<decltype(s.*field)>;
                    s.*field = static_cast<T>(value);
                },
                NumberField);
        });
    }
    std::int64_t CurrentNumber(const S &s) const
    {
        return Current(s, [&] { return Number(s); });
    }
    // The default of a read: the current value, or the default for keys
    // that an absent key resets.
    std::int64_t NumberIfAbsent(const S &s) const { return ResetWhenAbsent ? Default : CurrentNumber(s); }
};

std::span<const TEngineSettingsKey> TEngineSettingsKey::All()
{
    using K = TEngineSettingsKey;
    static const TEngineSettingsKey keys[] = {
        K::Int("TimeoutTime", &S::FTimeoutTime, 3000),
        K::Int("PacketSize", &S::FPacketSizeIPv4, 56),
        K::Int("PacketSizeIPv6", &S::FPacketSizeIPv6, 56),
        // An unreadable or unknown cargo type falls back to the built-in one.
        K::Guarded("PacketCargoType", &S::FPacketCargoType, tpctPacketNumVersion, tpctFile)
            .OrElse(tpctPacketNumVersion)
            .OfCargo(),
        K::String("PacketCargoString", &S::FPacketCargoString).OfCargo(),
        K::String("PacketCargoFile", &S::FPacketCargoFile).OfCargo(),
        // The low 8 bits; an unreadable value gives 0.
        K::Guarded("ToSByte", &S::FToSByte, 0, 0xFF).OfLowByte().OrElse(0),
        K::Bool("SetDontFragmentFlag", &S::FSetDontFragmentFlag, false),
        K::String("SourceAdapterAddress", &S::FSourceAdapterAddress),
        K::Int("MaxThreadCount", &S::FMaxThreadCount, 100),
        K::Int("StartingHop", &S::FStoredStartingHop, 1),
        // A duration that is not positive gives 15 seconds.
        K::Millis("TraceDelay", &S::FTraceInterval, 2500, 15000),
        K::Int("MaxStoredSampleCount", &S::FMaxStoredSampleCount, 250000),
        K::Int("TraceCount", &S::FNumberOfTimesToTrace, 0),
        K::Bool("NonThreadedDNS", &S::FSingleThreadDNSLookup, false),
        // Read first: TCP probes want a shorter wait and a bare header by
        // default, which the time-out and packet size keys then read over.
        K::Named("PacketType", &S::FPacketType, ptDefault, PacketTypeNames).First([](S &s) {
            if (s.FPacketType == ptTCP) {
                if (s.FTimeoutTime == 9999)
                    s.FTimeoutTime = 3000;
                if (s.FPacketSizeIPv4 == 56)
                    s.FPacketSizeIPv4 = 40;
            }
        }),
        K::String("ComEngineName", &S::FComEngineClassName),
        K::Int("InterHopDelay", &S::FThreadHitDelay, -1),
        K::Bool("AutoSaveData", &S::FAutoSaveData, false),
        K::Int("AutoSaveDataInterval", &S::FAutoSaveDataInterval, 1800000),
        K::String("AutoSaveDataFileName", &S::FAutoSaveDataFilename, "$dest $date $hour00"),
        K::Bool("AutoSaveImage", &S::FAutoSaveImage, false),
        K::Int("AutoSaveImageInterval", &S::FAutoSaveImageInterval, 1800000),
        K::String("AutoSaveImageFileName", &S::FAutoSaveImageFilename, "$dest"),
        K::String("AutoSaveImageFileType", &S::FAutoSaveImageType, "png"),
        // An absent key empties the list.
        K::Subnets("Exclusions", &S::RouteChangeExclusions),
        K::Int("UDPTargetPort", &S::FUDPTargetPort, 0),
        // One-byte enumerations: the low 8 bits; unreadable or unknown values
        // leave the field as it was.
        K::Guarded("UDPPacketStyle", &S::FUDPPacketStyle, upsUnixStyle, upsFixedTarget).OfLowByte(),
        K::String("UDPPacketType", &S::FUDPPacketType),
        K::Int("TCPTargetPort", &S::FTCPPort, 80),
        // 0 or 1; anything else, an absent key included, is unknown.
        K::Guarded("UseWinPCap", &S::FUseWinPCap, tsbUnknown, tsbUnknown).OrElse(tsbUnknown).DefaultWhenAbsent(),
        K::Guarded("DNSLookupType", &S::FDNSLookupType, dlt_OSDefault, dlt_IPv4only).OfLowByte(),
    };
    return keys;
}

void TEngineSettingsKey::Reset(S &s) const
{
    switch (Kind) {
    case Text:
        s.*TextField = DefaultString();
        break;
    case SubnetList:
        (s.*ListField).clear();
        break;
    default:
        std::visit(
            [&](auto field) {
                using T = std::remove_reference_t<decltype(s.*field)>;
                s.*field = static_cast<T>(Default);
            },
            NumberField);
        break;
    }
}

void TEngineSettingsKey::Load(S &s, const TIniFile &ini, const QString &section) const
{
    const QString key = QString::fromLatin1(Name);
    switch (Kind) {
    case Integer:
        StoreNumber(s, ini.ReadInteger(section, key, static_cast<int>(NumberIfAbsent(s))));
        break;
    case Flag:
        StoreNumber(s, ini.ReadBool(section, key, NumberIfAbsent(s) != 0) ? 1 : 0);
        break;
    case Text: {
        const QString text =
            ini.ReadString(section, key, ResetWhenAbsent ? DefaultString() : Current(s, [&] { return s.*TextField; }));
        Change(s, [&] { s.*TextField = text; });
        break;
    }
    case Duration: {
        const std::int64_t ms = TextToDuration(ini.ReadString(section, key, DurationToText(NumberIfAbsent(s))), 0);
        StoreNumber(s, ms <= 0 ? Fallback.value_or(Default) : std::min(ms, Max));
        break;
    }
    case EnumText: {
        const QString text = ini.ReadString(section, key, NameOfOrdinal(Names, NumberIfAbsent(s)));
        StoreNumber(s, OrdinalOfName(Names, text).value_or(Default));
        break;
    }
    case Ordinal: {
        const TGuardedRead read = ReadGuarded(ini, section, key);
        std::optional<std::int64_t> value;
        if (!read.Present) {
            if (ResetWhenAbsent)
                value = Default;
        } else if (read.Valid) {
            const std::int64_t stored = LowByte ? (read.Value & 0xFF) : read.Value;
            value = stored >= 0 && stored <= Max ? stored : Fallback;
        } else {
            value = Fallback;
        }
        if (value)
            StoreNumber(s, *value);
        break;
    }
    case SubnetList: {
        const QString text =
            ini.ReadString(section, key, ResetWhenAbsent ? QString() : ToCommaText(SubnetListToTexts(s.*ListField)));
        // Parsed completely before it replaces the list, so an invalid subnet
        // leaves the list as it was.
        TSubnetList list = SubnetListFromTexts(FromCommaText(text));
        Change(s, [&] { s.*ListField = std::move(list); });
        break;
    }
    }
    if (AfterRead)
        AfterRead(s);
}

void TEngineSettingsKey::Save(const S &s, TIniFile &ini, const QString &section) const
{
    const QString key = QString::fromLatin1(Name);
    switch (Kind) {
    case Integer:
    case Ordinal:
        ini.WriteInteger(section, key, static_cast<int>(CurrentNumber(s)));
        break;
    case Flag:
        ini.WriteBool(section, key, CurrentNumber(s) != 0);
        break;
    case Text:
        ini.WriteString(section, key, Current(s, [&] { return s.*TextField; }));
        break;
    case Duration:
        ini.WriteString(section, key, DurationToText(CurrentNumber(s)));
        break;
    case EnumText:
        ini.WriteString(section, key, NameOfOrdinal(Names, CurrentNumber(s)));
        break;
    case SubnetList:
        ini.WriteString(section, key, ToCommaText(SubnetListToTexts(s.*ListField)));
        break;
    }
}

QString PacketTypeToText(TPacketType type)
{
    return NameOfOrdinal(PacketTypeNames, type);
}

std::optional<TPacketType> TextToPacketType(const QString &text)
{
    if (std::optional<std::int64_t> ordinal = OrdinalOfName(PacketTypeNames, text))
        return static_cast<TPacketType>(*ordinal);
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
    for (const TEngineSettingsKey &key : TEngineSettingsKey::All())
        key.Reset(*this);
    FCargoData.clear();
    LCargoLoaded = false;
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
    const std::span<const TEngineSettingsKey> keys = TEngineSettingsKey::All();
    for (const TEngineSettingsKey &key : keys) {
        if (key.ReadFirst)
            key.Load(*this, ini, section);
    }
    for (const TEngineSettingsKey &key : keys) {
        if (!key.ReadFirst)
            key.Load(*this, ini, section);
    }
    ReadAdditionalSettings(ini, section);
}

void TEngineSettings::SaveSettings(TIniFile &ini, const QString &section)
{
    for (const TEngineSettingsKey &key : TEngineSettingsKey::All())
        key.Save(*this, ini, section);
    WriteAdditionalSettings(ini, section);
}
