/*
 * Checks TEngineSettings against a table that lists, for each key in save order, its stored
 * default, a changed stored value, how to set that value and how to check it. The table drives the
 * shared checks from SettingsTestSupport and the load, save and round-trip tests here. Further
 * tests cover the special parsing of single keys, the cargo cache, the clamped effective values,
 * and a load that stops at an invalid subnet.
 */
#include "EngineSettings.h"

#include "SettingsTestSupport.h"

#include <QDir>
#include <QFile>

#include <functional>
#include <limits>
#include <sys/stat.h>

namespace {

using KeyCase = TKeyCase<TEngineSettings>;

// One row per key, in save order: the key, the stored form of its default and
// of a value other than the default, how to set that value and how to see it.
const std::vector<KeyCase> &KeyCases()
{
    // Rows must stay in the order in which SaveSettings writes the keys. TraceDelay is stored as
    // duration text (5400000 ms is 90 minutes), PacketType by member name and the others as
    // numbers or plain text.
    static const std::vector<KeyCase> cases = {
        {"TimeoutTime", "3000", "1234", [](auto &s) { s.SetTimeoutTime(1234); },
         [](auto &s) { return s.TimeoutTime() == 1234; }},
        {"PacketSize", "56", "1400", [](auto &s) { s.SetPacketSizeIPv4(1400); },
         [](auto &s) { return s.PacketSizeIPv4() == 1400; }},
        {"PacketSizeIPv6", "56", "1300", [](auto &s) { s.SetPacketSizeIPv6(1300); },
         [](auto &s) { return s.PacketSizeIPv6() == 1300; }},
        {"PacketCargoType", "1", "2", [](auto &s) { s.SetPacketCargoType(tpctString); },
         [](auto &s) { return s.PacketCargoType() == tpctString; }},
        {"PacketCargoString", "", "\\SAMPLENUM hello", [](auto &s) { s.SetPacketCargoString("\\SAMPLENUM hello"); },
         [](auto &s) { return s.PacketCargoString() == "\\SAMPLENUM hello"; }},
        {"PacketCargoFile", "", "/tmp/cargo.bin", [](auto &s) { s.SetPacketCargoFile("/tmp/cargo.bin"); },
         [](auto &s) { return s.PacketCargoFile() == "/tmp/cargo.bin"; }},
        {"ToSByte", "0", "184", [](auto &s) { s.SetToSByte(184); }, [](auto &s) { return s.ToSByte() == 184; }},
        {"SetDontFragmentFlag", "0", "1", [](auto &s) { s.SetSetDontFragmentFlag(true); },
         [](auto &s) { return s.SetDontFragmentFlag(); }},
        {"SourceAdapterAddress", "", "192.168.1.10", [](auto &s) { s.SetSourceAdapterAddress("192.168.1.10"); },
         [](auto &s) { return s.SourceAdapterAddress() == "192.168.1.10"; }},
        {"MaxThreadCount", "100", "20", [](auto &s) { s.SetMaxThreadCount(20); },
         [](auto &s) { return s.MaxThreadCount() == 20; }},
        {"StartingHop", "1", "3", [](auto &s) { s.SetStoredStartingHop(3); },
         [](auto &s) { return s.StoredStartingHop() == 3; }},
        {"TraceDelay", "2.5 seconds", "90 minutes", [](auto &s) { s.SetTraceInterval(5400000); },
         [](auto &s) { return s.TraceInterval() == 5400000u; }},
        {"MaxStoredSampleCount", "250000", "500000", [](auto &s) { s.SetMaxStoredSampleCount(500000); },
         [](auto &s) { return s.MaxStoredSampleCount() == 500000; }},
        {"TraceCount", "0", "7", [](auto &s) { s.SetNumberOfTimesToTrace(7); },
         [](auto &s) { return s.NumberOfTimesToTrace() == 7; }},
        {"NonThreadedDNS", "0", "1", [](auto &s) { s.SetSingleThreadDNSLookup(true); },
         [](auto &s) { return s.SingleThreadDNSLookup(); }},
        {"PacketType", "ptDefault", "ptICMPHighPerformanceTimers",
         [](auto &s) { s.SetPacketType(ptICMPHighPerformanceTimers); },
         [](auto &s) { return s.PacketType() == ptICMPHighPerformanceTimers; }},
        {"ComEngineName", "", "Probe.Engine", [](auto &s) { s.SetComEngineClassName("Probe.Engine"); },
         [](auto &s) { return s.ComEngineClassName() == "Probe.Engine"; }},
        {"InterHopDelay", "-1", "25", [](auto &s) { s.SetThreadHitDelay(25); },
         [](auto &s) { return s.ThreadHitDelay() == 25; }},
        {"AutoSaveData", "0", "1", [](auto &s) { s.SetAutoSaveData(true); }, [](auto &s) { return s.AutoSaveData(); }},
        {"AutoSaveDataInterval", "1800000", "600000", [](auto &s) { s.SetAutoSaveDataInterval(600000); },
         [](auto &s) { return s.AutoSaveDataInterval() == 600000; }},
        {"AutoSaveDataFileName", "$dest $date $hour00", "$dest data",
         [](auto &s) { s.SetAutoSaveDataFilename("$dest data"); },
         [](auto &s) { return s.AutoSaveDataFilename() == "$dest data"; }},
        {"AutoSaveImage", "0", "1", [](auto &s) { s.SetAutoSaveImage(true); },
         [](auto &s) { return s.AutoSaveImage(); }},
        {"AutoSaveImageInterval", "1800000", "900000", [](auto &s) { s.SetAutoSaveImageInterval(900000); },
         [](auto &s) { return s.AutoSaveImageInterval() == 900000; }},
        {"AutoSaveImageFileName", "$dest", "$dest image", [](auto &s) { s.SetAutoSaveImageFilename("$dest image"); },
         [](auto &s) { return s.AutoSaveImageFilename() == "$dest image"; }},
        {"AutoSaveImageFileType", "png", "jpg", [](auto &s) { s.SetAutoSaveImageType("jpg"); },
         [](auto &s) { return s.AutoSaveImageType() == "jpg"; }},
        {"Exclusions", "", "10.0.0.0/8,192.168.0.0/16,fe80::/10",
         [](auto &s) {
             // RouteChangeExclusions is a public field with no setter, so the row assigns a parsed
             // subnet list directly.
             s.RouteChangeExclusions = SubnetListFromTexts({"10.0.0.0/8", "192.168.0.0/16", "fe80::/10"});
         },
         [](auto &s) {
             // Compared in text form, because the stored value is these texts joined by commas.
             return SubnetListToTexts(s.RouteChangeExclusions)
                    == QStringList({"10.0.0.0/8", "192.168.0.0/16", "fe80::/10"});
         }},
        {"UDPTargetPort", "0", "53", [](auto &s) { s.SetUDPTargetPort(53); },
         [](auto &s) { return s.UDPTargetPort() == 53; }},
        {"UDPPacketStyle", "0", "1", [](auto &s) { s.SetUDPPacketStyle(upsFixedTarget); },
         [](auto &s) { return s.UDPPacketStyle() == upsFixedTarget; }},
        {"UDPPacketType", "", "DNS", [](auto &s) { s.SetUDPPacketType("DNS"); },
         [](auto &s) { return s.UDPPacketType() == "DNS"; }},
        {"TCPTargetPort", "80", "443", [](auto &s) { s.SetTCPPort(443); }, [](auto &s) { return s.TCPPort() == 443; }},
        {"UseWinPCap", "2", "1", [](auto &s) { s.SetUseWinPCap(tsbTrue); },
         [](auto &s) { return s.UseWinPCap() == tsbTrue; }},
        {"DNSLookupType", "0", "3", [](auto &s) { s.SetDNSLookupType(dlt_IPv6only); },
         [](auto &s) { return s.DNSLookupType() == dlt_IPv6only; }},
        {"AdditionalSettings", "", "RespondIfMatch=abc,",
         [](auto &s) { s.SetAdditionalSettings("RespondIfMatch", "abc"); },
         [](auto &s) { return s.GetAdditionalSettings("RespondIfMatch") == "abc"; }},
    };
    return cases;
}

TIniFile SectionOf(const QByteArray &lines)
{
    // Wraps key lines in an [Engine] section so that LoadSettings can find them.
    return IniFromText("[Engine]\n" + lines + "\n");
}

void WriteFile(const QString &fileName, qsizetype size)
{
    // Opens with Truncate, so writing a smaller size later leaves a shorter file; an ASSERT here
    // ends only this helper, not the test that called it.
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QByteArray data(size, '\0');
    // Byte i is i*7+1 cut to 8 bits, so content varies with the offset and a cut at the wrong
    // place shows in a comparison.
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>(i * 7 + 1);
    ASSERT_EQ(file.write(data), size);
}

} // namespace

// A new object holds the defaults of the key table; so does one whose values
// were all changed and then reset by Initialize.
TEST(EngineSettings, NewAndReinitializedObjectsSaveTheDefaults)
{
    // A component is passed as owner to show that the engine settings ignore it.
    TComponent owner;
    TEngineSettings s(&owner);
    EXPECT_EQ(s.Owner(), nullptr); // never owned, whatever the caller passes
    EXPECT_EQ(s.ConfigSettings(), nullptr);
    EXPECT_EQ(s.GlobalData(), nullptr);
    EXPECT_TRUE(s.AdditionalSettings().isEmpty());
    EXPECT_TRUE(s.CargoData().isEmpty()); // the built-in cargo is made by the engine
    ExpectSavesTheDefaults(s, KeyCases(), "Engine");

    TEngineSettings changed;
    for (const KeyCase &c : KeyCases())
        c.set(changed);
    // The table's rows set the string cargo type with this text, so the cached cargo is exactly
    // these bytes.
    ASSERT_EQ(changed.CargoData(), QByteArray("\\SAMPLENUM hello"));
    changed.Initialize();
    // The extra settings belong to the base class, which has no defaults.
    ExpectSavesTheDefaults(changed, KeyCases(), "Engine", {"AdditionalSettings"});
    EXPECT_TRUE(changed.CargoData().isEmpty()); // the cached cargo goes too
}

// The defaults as a settings file holds them load as the defaults, over an
// object that held other values.
TEST(EngineSettings, TheDefaultsLoadBack)
{
    TEngineSettings s;
    ExpectTheDefaultsLoadBack(s, KeyCases(), "Engine");
}

TEST(EngineSettings, SaveWritesEveryKeyInOrderWithItsStoredForm)
{
    const TIniFile ini = ExpectSaveWritesEveryKeyInOrder(KeyCases(), "Engine");
    // Save writes only the one section it is given.
    EXPECT_EQ(ini.Sections(), QStringList({"Engine"}));
}

TEST(EngineSettings, LoadReadsEveryKeyFromItsStoredForm)
{
    QByteArray lines;
    for (const KeyCase &c : KeyCases())
        lines += QByteArray(c.key).toUpper() + "=" + c.stored + "\n"; // keys in any letter case
    TEngineSettings s;
    s.LoadSettings(SectionOf(lines), "engine");
    for (const KeyCase &c : KeyCases())
        EXPECT_TRUE(c.is(s)) << c.key;
}

TEST(EngineSettings, SavedValuesLoadIntoAFreshObject)
{
    TEngineSettings saved;
    for (const KeyCase &c : KeyCases())
        c.set(saved);
    TIniFile ini;
    saved.SaveSettings(ini, "Engine");
    TEngineSettings loaded;
    // Loads from the saved text parsed anew, not from the same TIniFile, so the written text
    // itself must carry every value.
    loaded.LoadSettings(IniFromText(ini.Content()), "Engine");
    for (const KeyCase &c : KeyCases())
        EXPECT_TRUE(c.is(loaded)) << c.key;
}

TEST(EngineSettings, MissingKeysKeepCurrentValuesExceptFixedFallbacks)
{
    TEngineSettings s;
    for (const KeyCase &c : KeyCases())
        c.set(s);
    // None of the table's keys is present, so each field keeps its value, apart from the two whose
    // read has a fixed default.
    s.LoadSettings(SectionOf("Unrelated=1"), "Engine");
    for (const KeyCase &c : KeyCases()) {
        const QString key = c.key;
        if (key == "UseWinPCap")
            EXPECT_EQ(s.UseWinPCap(), tsbUnknown); // the read's default is always 2
        else if (key == "Exclusions")
            EXPECT_TRUE(s.RouteChangeExclusions.isEmpty()); // default empty
        else
            EXPECT_TRUE(c.is(s)) << c.key;
    }
}

TEST(EngineSettings, PacketTypeAndTcpDefaults)
{
    struct Case
    {
        int presetTimeout;
        const char *lines;
        TPacketType type;
        int timeout;
        int packetSize;
    };
    // ptTCP sets the timeout to 3000 and the IPv4 packet size to 40 unless those keys are in the
    // section; ptUDP keeps the preset timeout, names match in any letter case, and unknown text,
    // empty text or a number gives ptDefault rather than keeping the preset.
    const Case cases[] = {
        {3000, "PacketType=ptTCP", ptTCP, 3000, 40},   {3000, "PacketType=ptTCP\nPacketSize=56", ptTCP, 3000, 56},
        {9999, "PacketType=ptTCP", ptTCP, 3000, 40},   {9999, "PacketType=ptTCP\nTimeoutTime=9999", ptTCP, 9999, 40},
        {9999, "PacketType=ptUDP", ptUDP, 9999, 56},   {3000, "PacketType=PTUDP", ptUDP, 3000, 56},
        {3000, "PacketType=Foo", ptDefault, 3000, 56}, {3000, "PacketType=", ptDefault, 3000, 56},
        {3000, "PacketType=3", ptDefault, 3000, 56}, // stored by name, not ordinal
    };
    for (const Case &c : cases) {
        TEngineSettings s;
        // ptRawSockets is preset so a fall back to ptDefault can be told from a kept value.
        s.SetPacketType(ptRawSockets);
        // The preset timeout tells a reset to 3000 from a kept value: 9999 survives ptUDP and
        // survives ptTCP only when TimeoutTime is in the section.
        s.SetTimeoutTime(c.presetTimeout);
        s.LoadSettings(SectionOf(c.lines), "Engine");
        EXPECT_EQ(s.PacketType(), c.type) << c.lines;
        EXPECT_EQ(s.TimeoutTime(), c.timeout) << c.lines;
        EXPECT_EQ(s.PacketSizeIPv4(), c.packetSize) << c.lines;
    }

    // Every member by its name, in ordinal order; saved back under that name.
    const char *const names[] = {"ptDefault",      "ptRawSockets", "ptUDP",          "ptTCP",
                                 "ptScriptEngine", "ptCOMEngine",  "ptICMPStandard", "ptICMPHighPerformanceTimers"};
    for (int ordinal = 0; ordinal < static_cast<int>(std::size(names)); ++ordinal) {
        TEngineSettings s;
        s.SetPacketType(ptUDP);
        // Starts from ptUDP, so any name other than ptUDP itself that failed to load would show a
        // wrong ordinal.
        s.LoadSettings(SectionOf(QByteArray("PacketType=") + names[ordinal]), "Engine");
        EXPECT_EQ(static_cast<int>(s.PacketType()), ordinal) << names[ordinal];
        TIniFile ini;
        s.SaveSettings(ini, "Engine");
        EXPECT_EQ(ini.ReadString("Engine", "PacketType", ""), names[ordinal]);
    }
}

TEST(EngineSettings, ValueGuardsAndFallbacks)
{
    struct Case
    {
        const char *lines;
        std::function<void(TEngineSettings &)> preset;
        std::function<bool(const TEngineSettings &)> expected;
    };
    // A preset that leaves the new object's defaults.
    auto none = [](TEngineSettings &) {};
    // Worked values: ToSByte keeps the low 8 bits, so 300 gives 44 and -1 gives 255;
    // UDPPacketStyle=257 keeps 1, which is upsFixedTarget, and DNSLookupType=260 keeps 4, which is
    // dlt_IPv4only; "$3" is read as hexadecimal 3, tpctFile; a bare "2.5" trace delay is 2500 ms,
    // and 100000 days is capped at the largest 32-bit value.
    const Case cases[] = {
        // Enumerations stored as ordinals, each member at its position.
        {"PacketCargoType=0", none, [](auto &s) { return s.PacketCargoType() == tpctDefault; }},
        {"PacketCargoType=1", [](auto &s) { s.SetPacketCargoType(tpctFile); },
         [](auto &s) { return s.PacketCargoType() == tpctPacketNumVersion; }},
        {"UDPPacketStyle=0", [](auto &s) { s.SetUDPPacketStyle(upsFixedTarget); },
         [](auto &s) { return s.UDPPacketStyle() == upsUnixStyle; }},
        {"DNSLookupType=0", [](auto &s) { s.SetDNSLookupType(dlt_IPv4only); },
         [](auto &s) { return s.DNSLookupType() == dlt_OSDefault; }},
        {"DNSLookupType=1", none, [](auto &s) { return s.DNSLookupType() == dlt_PreferIPv6; }},
        {"DNSLookupType=2", none, [](auto &s) { return s.DNSLookupType() == dlt_PreferIPv4; }},
        {"DNSLookupType=4", none, [](auto &s) { return s.DNSLookupType() == dlt_IPv4only; }},
        {"UseWinPCap=2", [](auto &s) { s.SetUseWinPCap(tsbFalse); },
         [](auto &s) { return s.UseWinPCap() == tsbUnknown; }},
        // Cargo type: unreadable or unknown gives the built-in cargo.
        {"PacketCargoType=9", [](auto &s) { s.SetPacketCargoType(tpctString); },
         [](auto &s) { return s.PacketCargoType() == tpctPacketNumVersion; }},
        {"PacketCargoType=abc", [](auto &s) { s.SetPacketCargoType(tpctString); },
         [](auto &s) { return s.PacketCargoType() == tpctPacketNumVersion; }},
        {"PacketCargoType=-1", [](auto &s) { s.SetPacketCargoType(tpctString); },
         [](auto &s) { return s.PacketCargoType() == tpctPacketNumVersion; }},
        {"PacketCargoType=$3", none, [](auto &s) { return s.PacketCargoType() == tpctFile; }},
        // Type of service: the low 8 bits; unreadable gives 0.
        {"ToSByte=300", none, [](auto &s) { return s.ToSByte() == 44; }},
        {"ToSByte=-1", none, [](auto &s) { return s.ToSByte() == 255; }},
        {"ToSByte=abc", [](auto &s) { s.SetToSByte(7); }, [](auto &s) { return s.ToSByte() == 0; }},
        // One-byte enumerations: the low 8 bits; unreadable or unknown leaves them.
        {"UDPPacketStyle=257", none, [](auto &s) { return s.UDPPacketStyle() == upsFixedTarget; }},
        {"UDPPacketStyle=5", [](auto &s) { s.SetUDPPacketStyle(upsFixedTarget); },
         [](auto &s) { return s.UDPPacketStyle() == upsFixedTarget; }},
        {"UDPPacketStyle=x", [](auto &s) { s.SetUDPPacketStyle(upsFixedTarget); },
         [](auto &s) { return s.UDPPacketStyle() == upsFixedTarget; }},
        {"DNSLookupType=260", none, [](auto &s) { return s.DNSLookupType() == dlt_IPv4only; }},
        {"DNSLookupType=9", [](auto &s) { s.SetDNSLookupType(dlt_PreferIPv4); },
         [](auto &s) { return s.DNSLookupType() == dlt_PreferIPv4; }},
        {"DNSLookupType=abc", [](auto &s) { s.SetDNSLookupType(dlt_PreferIPv4); },
         [](auto &s) { return s.DNSLookupType() == dlt_PreferIPv4; }},
        // Packet capture: 0, 1, anything else unknown.
        {"UseWinPCap=7", [](auto &s) { s.SetUseWinPCap(tsbTrue); },
         [](auto &s) { return s.UseWinPCap() == tsbUnknown; }},
        {"UseWinPCap=0", none, [](auto &s) { return s.UseWinPCap() == tsbFalse; }},
        {"UseWinPCap=no", [](auto &s) { s.SetUseWinPCap(tsbTrue); },
         [](auto &s) { return s.UseWinPCap() == tsbUnknown; }},
        // Trace interval: duration text; nothing positive gives 15 seconds.
        {"TraceDelay=0", none, [](auto &s) { return s.TraceInterval() == 15000u; }},
        {"TraceDelay=abc", none, [](auto &s) { return s.TraceInterval() == 15000u; }},
        {"TraceDelay=-5 seconds", none, [](auto &s) { return s.TraceInterval() == 15000u; }},
        {"TraceDelay=1 minute", none, [](auto &s) { return s.TraceInterval() == 60000u; }},
        {"TraceDelay=2.5", none, [](auto &s) { return s.TraceInterval() == 2500u; }},
        {"TraceDelay=100000 days", none,
         [](auto &s) { return s.TraceInterval() == std::numeric_limits<std::uint32_t>::max(); }},
        // Plain integers out of range or unreadable keep the current value.
        {"TimeoutTime=99999999999", [](auto &s) { s.SetTimeoutTime(1234); },
         [](auto &s) { return s.TimeoutTime() == 1234; }},
        {"PacketSize=0x10", none, [](auto &s) { return s.PacketSizeIPv4() == 16; }},
        {"MaxThreadCount=lots", none, [](auto &s) { return s.MaxThreadCount() == 100; }},
        {"SetDontFragmentFlag=2", none, [](auto &s) { return s.SetDontFragmentFlag(); }},
    };
    // A fresh object for each case, so no case can leave values behind for the next.
    for (const Case &c : cases) {
        TEngineSettings s;
        c.preset(s);
        s.LoadSettings(SectionOf(c.lines), "Engine");
        EXPECT_TRUE(c.expected(s)) << c.lines;
    }
}

TEST(EngineSettings, StoredFormsOfSpecialValues)
{
    // Values whose stored form is not a plain number: 1000 ms as "1 second" in the singular, the
    // unknown capture setting as 2 and the packet type by name; the empty lists are still written
    // as keys with empty values.
    TEngineSettings s;
    s.SetTraceInterval(1000);
    s.SetUseWinPCap(tsbUnknown);
    s.SetPacketType(ptTCP);
    TIniFile ini;
    s.SaveSettings(ini, "E");
    EXPECT_EQ(ini.ReadString("E", "TraceDelay", ""), "1 second");
    EXPECT_EQ(ini.ReadString("E", "UseWinPCap", ""), "2");
    EXPECT_EQ(ini.ReadString("E", "PacketType", ""), "ptTCP");
    EXPECT_EQ(ini.ReadString("E", "Exclusions", "<absent>"), "");
    EXPECT_EQ(ini.ReadString("E", "AdditionalSettings", "<absent>"), "");
}

TEST(EngineSettings, InvalidSubnetEndsTheLoad)
{
    // A bad address among good ones, a prefix length that is not a number, and an octet above 255.
    const char *badEntries[] = {"10.0.0.0/8,bad/8", "10.0.0.0/x", "300.1.1.1"};
    for (const char *entries : badEntries) {
        TEngineSettings s;
        s.RouteChangeExclusions = SubnetListFromTexts({"172.16.0.0/12"});
        const QByteArray lines = QByteArray("TimeoutTime=1234\nExclusions=") + entries + "\nUDPTargetPort=53\n";
        // Keys are read in table order, so the raise at Exclusions splits the section into keys
        // already applied and keys never reached.
        EXPECT_THROW(s.LoadSettings(SectionOf(lines), "Engine"), EIPAddressInvalid) << entries;
        EXPECT_EQ(s.TimeoutTime(), 1234);                                                      // read before
        EXPECT_EQ(s.UDPTargetPort(), 0);                                                       // not read after
        EXPECT_EQ(SubnetListToTexts(s.RouteChangeExclusions), QStringList({"172.16.0.0/12"})); // not half replaced
    }
}

TEST(EngineSettings, CargoDataBySource)
{
    // The test files live in a temporary folder that is removed when `dir` goes out of scope.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case
    {
        qsizetype fileSize;
        int packetSize;
        qsizetype cargoSize;
    };
    // At packet size 56 a 100-byte file is read whole and a 4000-byte file gives 1500 bytes, at
    // packet size 2000 the cut is at 2000, a very large packet size still stops at
    // TEngineLimits::MaxCargoFileBytes, and an empty file gives empty cargo.
    const Case cases[] = {
        {100, 56, 100},
        {4000, 2000, 2000},
        {4000, 56, 1500},
        {70000, 2000000000, TEngineLimits::MaxCargoFileBytes}, // the size never reads more than the bound
        {0, 56, 0},
    };
    for (const Case &c : cases) {
        // Each file is named by its size, so rows with the same size rewrite the same content.
        const QString name = dir.filePath(QString("cargo%1.bin").arg(c.fileSize));
        WriteFile(name, c.fileSize);
        TEngineSettings s;
        s.SetPacketCargoType(tpctFile);
        s.SetPacketCargoFile(name);
        s.SetPacketSizeIPv4(c.packetSize);
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Compared with the file's first cargoSize bytes, which checks both the cut point and the
        // content.
        EXPECT_EQ(s.CargoData(), file.read(c.cargoSize)) << c.fileSize << " " << c.packetSize;
    }

    TEngineSettings s;
    // The default cargo type gives empty cargo here, both on a new object and after tpctDefault is
    // set explicitly.
    EXPECT_TRUE(s.CargoData().isEmpty());
    s.SetPacketCargoType(tpctDefault);
    EXPECT_TRUE(s.CargoData().isEmpty());
    s.SetPacketCargoType(tpctString);
    s.SetPacketCargoString(QString::fromUtf8("\\SAMPLENUM \xC3\xA4"));
    // String cargo is the UTF-8 bytes of the text, and a new string is seen at once, so setting it
    // drops the cached bytes.
    EXPECT_EQ(s.CargoData(), QByteArray("\\SAMPLENUM \xC3\xA4"));
    s.SetPacketCargoString("changed");
    EXPECT_EQ(s.CargoData(), QByteArray("changed"));

    // A FIFO neither blocks the reader nor gives data.
    const QString fifo = dir.filePath("fifo");
    // A FIFO with no writer: the expected result is empty cargo, with no exception and no wait.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    s.SetPacketCargoType(tpctFile);
    s.SetPacketCargoFile(fifo);
    EXPECT_TRUE(s.CargoData().isEmpty());
}

// Loading any of the keys the cargo depends on drops the cached cargo.
TEST(EngineSettings, LoadingCargoKeysDropsTheCachedCargo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString first = dir.filePath("first.bin");
    const QString second = dir.filePath("second.bin");
    WriteFile(first, 10);
    WriteFile(second, 20);
    QFile secondFile(second);
    ASSERT_TRUE(secondFile.open(QIODevice::ReadOnly));
    // Read whole in advance; the expected cargo for the file-name case is all 20 bytes, which fits
    // under the default packet size of 56.
    const QByteArray secondBytes = secondFile.readAll();
    struct Case
    {
        TPacketCargoType type;
        QByteArray lines;
        QByteArray cargo;
    };
    // Each case caches the cargo and then loads one key: a new string under tpctString, a switch
    // to type 2, which is tpctString and gives the "old" text, and a new file name under tpctFile
    // each change the cached cargo.
    const Case cases[] = {
        {tpctString, "PacketCargoString=new", "new"},
        {tpctDefault, "PacketCargoType=2", "old"},
        {tpctFile, "PacketCargoType=2", "old"},
        {tpctFile, "PacketCargoFile=" + QFile::encodeName(second), secondBytes},
    };
    for (const Case &c : cases) {
        TEngineSettings s;
        s.SetPacketCargoType(c.type);
        s.SetPacketCargoString("old");
        s.SetPacketCargoFile(first);
        ASSERT_NE(s.CargoData(), c.cargo) << c.lines.constData(); // cached before the load
        s.LoadSettings(SectionOf(c.lines), "Engine");
        EXPECT_EQ(s.CargoData(), c.cargo) << c.lines.constData();
    }
}

TEST(EngineSettings, UnreadableCargoFileRaisesAndIsRetried)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath("later.bin");
    TEngineSettings s;
    s.SetPacketCargoType(tpctFile);
    s.SetPacketCargoFile(name);
    // A missing file raises instead of caching empty cargo, so the next call tries again and finds
    // the file once it has been written.
    EXPECT_THROW(s.CargoData(), ECargoFileError);
    WriteFile(name, 10);
    EXPECT_EQ(s.CargoData().size(), 10);
    // Cached until a cargo setting changes.
    WriteFile(name, 20);
    // The 20-byte rewrite is not seen, because the 10 bytes stay cached until a cargo setting
    // changes or LoadCargoData is called.
    EXPECT_EQ(s.CargoData().size(), 10);
    s.LoadCargoData();
    EXPECT_EQ(s.CargoData().size(), 20);
    // Setting the file name, even to the same name, drops the cache, so the 30-byte content
    // written next is read.
    s.SetPacketCargoFile(name);
    WriteFile(name, 30);
    EXPECT_EQ(s.CargoData().size(), 30);
}

TEST(EngineSettings, EffectiveValuesStayWithinTheEngineLimits)
{
    using L = TEngineLimits;
    struct Case
    {
        const char *name;
        std::function<void(TEngineSettings &, std::int64_t)> set;
        std::function<std::int64_t(const TEngineSettings &)> effective;
        std::int64_t stored;
        std::int64_t expected;
    };
    // Each pair sets the stored value and reads the effective one, widened to 64 bits so int and
    // unsigned results compare alike.
    auto packet4 = [](TEngineSettings &s, std::int64_t v) { s.SetPacketSizeIPv4(static_cast<int>(v)); };
    auto packet4Eff = [](const TEngineSettings &s) -> std::int64_t { return s.EffectivePacketSizeIPv4(); };
    auto packet6 = [](TEngineSettings &s, std::int64_t v) { s.SetPacketSizeIPv6(static_cast<int>(v)); };
    auto packet6Eff = [](const TEngineSettings &s) -> std::int64_t { return s.EffectivePacketSizeIPv6(); };
    auto threads = [](TEngineSettings &s, std::int64_t v) { s.SetMaxThreadCount(static_cast<int>(v)); };
    auto threadsEff = [](const TEngineSettings &s) -> std::int64_t { return s.EffectiveMaxThreadCount(); };
    auto timeout = [](TEngineSettings &s, std::int64_t v) { s.SetTimeoutTime(static_cast<int>(v)); };
    auto timeoutEff = [](const TEngineSettings &s) -> std::int64_t { return s.EffectiveTimeoutTime(); };
    auto interval = [](TEngineSettings &s, std::int64_t v) { s.SetTraceInterval(static_cast<std::uint32_t>(v)); };
    auto intervalEff = [](const TEngineSettings &s) -> std::int64_t { return s.EffectiveTraceInterval(); };
    auto delay = [](TEngineSettings &s, std::int64_t v) { s.SetThreadHitDelay(static_cast<int>(v)); };
    auto delayEff = [](const TEngineSettings &s) -> std::int64_t { return s.EffectiveThreadHitDelay(); };
    auto hop = [](TEngineSettings &s, std::int64_t v) { s.SetStoredStartingHop(static_cast<int>(v)); };
    auto hopEff = [](const TEngineSettings &s) -> std::int64_t { return s.EffectiveStartingHop(); };
    auto samples = [](TEngineSettings &s, std::int64_t v) { s.SetMaxStoredSampleCount(static_cast<int>(v)); };
    auto samplesEff = [](const TEngineSettings &s) -> std::int64_t { return s.EffectiveMaxStoredSampleCount(); };
    auto save = [](TEngineSettings &s, std::int64_t v) { s.SetAutoSaveDataInterval(static_cast<int>(v)); };
    auto saveEff = [](const TEngineSettings &s) -> std::int64_t { return s.EffectiveAutoSaveDataInterval(); };
    auto image = [](TEngineSettings &s, std::int64_t v) { s.SetAutoSaveImageInterval(static_cast<int>(v)); };
    auto imageEff = [](const TEngineSettings &s) -> std::int64_t { return s.EffectiveAutoSaveImageInterval(); };
    auto port = [](TEngineSettings &s, std::int64_t v) { s.SetTCPPort(static_cast<int>(v)); };
    auto portEff = [](const TEngineSettings &s) -> std::int64_t { return s.EffectiveTCPPort(); };
    // Rules shown by the rows: a negative packet size or thread hit delay becomes -1, thread
    // count, starting hop and sample count are at least 1, timeout, trace interval and save
    // intervals below their minimum take the minimum, large values take the limit, and a TCP port
    // of 0 or above 65535 takes the default port.
    const Case cases[] = {
        {"packet size", packet4, packet4Eff, 56, 56},
        {"packet size", packet4, packet4Eff, -1, -1},
        {"packet size", packet4, packet4Eff, -500, -1},
        {"packet size", packet4, packet4Eff, 2000000000, L::MaxPacketSize},
        {"packet size v6", packet6, packet6Eff, 70000, L::MaxPacketSize},
        {"threads", threads, threadsEff, 0, 1},
        {"threads", threads, threadsEff, 100, 100},
        {"threads", threads, threadsEff, 2000000000, L::MaxThreadCount},
        {"timeout", timeout, timeoutEff, -5, L::MinTimeoutTime},
        {"timeout", timeout, timeoutEff, 3000, 3000},
        {"timeout", timeout, timeoutEff, 2147483647, L::MaxTimeoutTime},
        {"interval", interval, intervalEff, 0, L::MinTraceInterval},
        {"interval", interval, intervalEff, 4294967295LL, L::MaxTraceInterval},
        {"delay", delay, delayEff, -7, -1},
        {"delay", delay, delayEff, 50, 50},
        {"delay", delay, delayEff, 1000000000, L::MaxThreadHitDelay},
        {"hop", hop, hopEff, 0, 1},
        {"hop", hop, hopEff, 1000, L::MaxStartingHop},
        {"samples", samples, samplesEff, 2000000000, L::MaxStoredSampleCount},
        {"samples", samples, samplesEff, -3, 1},
        {"data save", save, saveEff, 0, L::MinAutoSaveInterval},
        {"image save", image, imageEff, 2147483647, L::MaxAutoSaveInterval},
        {"port", port, portEff, 443, 443},
        {"port", port, portEff, 70000, L::DefaultTCPPort},
        {"port", port, portEff, 0, L::DefaultTCPPort},
    };
    for (const Case &c : cases) {
        TEngineSettings s;
        c.set(s, c.stored);
        EXPECT_EQ(c.effective(s), c.expected) << c.name << " " << c.stored;
    }

    // Stored values stay as read: the bound applies only to the effective value.
    TEngineSettings s;
    s.LoadSettings(SectionOf("PacketSize=2000000000\nMaxThreadCount=99999\nTimeoutTime=-4"), "Engine");
    EXPECT_EQ(s.PacketSizeIPv4(), 2000000000);
    EXPECT_EQ(s.MaxThreadCount(), 99999);
    // A negative timeout is kept as read; MinTimeoutTime applies only through
    // EffectiveTimeoutTime.
    EXPECT_EQ(s.TimeoutTime(), -4);
    TIniFile ini;
    s.SaveSettings(ini, "Engine");
    EXPECT_EQ(ini.ReadString("Engine", "PacketSize", ""), "2000000000");
}
