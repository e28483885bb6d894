/*
 * Feeds seeded random INI text to every settings loader. Each of 300 rounds builds 1 to 30 lines
 * from the key, section and value tables and loads them into engine, display, configuration and
 * global objects. It then checks two limits and saves every object into a fresh document. The
 * fixed seed makes each run produce the same files, so a failure repeats. The loop attaches the
 * global data and the engine and display objects to the configuration before any load.
 */
#include "TVGlobals.h"

#include "SettingsTestSupport.h"

#include <random>

namespace {

using MessyFile = SecretKeyFixture;

// Keys of every object, so that generated lines hit real settings.
const char *const Keys[] = {
    "PacketType",         "TimeoutTime",    "PacketSize",   "PacketSizeIPv6", "PacketCargoType",  "ToSByte",
    "TraceDelay",         "MaxThreadCount", "Exclusions",   "UDPPacketStyle", "UseWinPCap",       "DNSLookupType",
    "AdditionalSettings", "BADSPEED",       "SampleCount",  "Name",           "Description",      "Count",
    "Interval1",          "Interval2",      "SMTPPassword", "ProxyPassword",  "AddlWhoIsServers", "ProxyPort",
};
// Both EMail and Email appear, so a generated file can split one section under two spellings.
const char *const Sections[] = {"S", "Internet", "EMail", "Email", "TimeGraphIntervals", "Global"};
// Values cover integer edges, hex forms, period texts, quotes, separators, address ranges with bad
// masks and invalid UTF-8.
const char *const Values[] = {
    "",
    "0",
    "-1",
    "1",
    "7",
    "255",
    "256",
    "2147483647",
    "2147483648",
    "-2147483649",
    "99999999999999999999",
    "0x",
    "$FFFFFFFF",
    "abc",
    "ptTCP",
    "PTUDP",
    "All",
    "1 minute",
    "-3 hours",
    "1e308 days",
    "\"",
    "\"\"",
    ",,,",
    "a=b,",
    "10.0.0.0/8",
    "bad/8",
    "::1/200",
    "10.0.0.0/x",
    "sbox1:",
    "sbox1:AAAA",
    "=",
    "[",
    "]",
    "\xff\xfe\x80",
    "\xc3",
    "caf\xe9",
};

} // namespace

// Generated files of malformed lines, odd encodings and out-of-range values
// load into every object without harm: each load ends normally or with one
// of the documented errors, and what it stores saves again.
TEST_F(MessyFile, LoadsIntoEveryObject)
{
    std::mt19937 random(20240611);
    auto pick = [&](auto &array) { return array[random() % std::size(array)]; };
    for (int round = 0; round < 300; ++round) {
        QByteArray text;
        const int lines = 1 + static_cast<int>(random() % 30);
        for (int i = 0; i < lines; ++i) {
            // One line in six is a header and one in six has no key. The other four join two
            // values, making combinations such as "-1abc".
            switch (random() % 6) {
            case 0:
                text += QByteArray("[") + pick(Sections) + "]\n";
                break;
            case 1:
                text += QByteArray(pick(Values)) + "\n"; // a line without a key
                break;
            default:
                text += QByteArray(pick(Keys)) + "=" + pick(Values) + pick(Values) + "\n";
                break;
            }
        }
        const TIniFile ini = IniFromText(text);
        TGlobalData global;
        TConfigSettings config;
        config.SetGlobalData(&global);
        config.SetEngineData(std::make_unique<TEngineSettings>());
        config.SetDisplayData(std::make_unique<TGraphData>());
        // Only the engine load may throw, and only EIPAddressInvalid; any other exception fails
        // the test.
        try {
            config.EngineData()->LoadSettings(ini, "S");
        } catch (const EIPAddressInvalid &) {
        }
        // The display and configuration loads must not throw at all.
        config.DisplayData()->LoadSettings(ini, "S");
        config.LoadSettings(ini, "S");
        try {
            global.LoadSettings(ini);
        } catch (const ESettingsRangeError &) {
        }
        // However many intervals a file lists, the list stays within its limit.
        EXPECT_LE(global.TimeGraphIntervals.size(), static_cast<std::size_t>(TGlobalData::MaxTimeGraphIntervals));
        EXPECT_LE(config.EngineData()->EffectivePacketSizeIPv4(), TEngineLimits::MaxPacketSize);

        TIniFile out;
        config.EngineData()->SaveSettings(out, "S");
        config.DisplayData()->SaveSettings(out, "S");
        config.SaveSettings(out, "S");
        global.SaveSettings(out);
        // Saving always writes section S, even after a load that threw.
        EXPECT_TRUE(out.SectionExists("S"));
    }
}
