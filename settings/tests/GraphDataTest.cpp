#include "GraphData.h"

#include "SettingsTestSupport.h"

#include <functional>

namespace {

using KeyCase = TKeyCase<TGraphData>; // keys as written

// One row per key, in save order: the key, the stored form of its default and
// of a value other than the default, how to set that value and how to see it.
const std::vector<KeyCase> &KeyCases()
{
    static const std::vector<KeyCase> cases = {
        {"WarningSpeed", "200", "150", [](auto &g) { g.SetWarningSpeed(150); },
         [](auto &g) { return g.WarningSpeed() == 150; }},
        {"BadSpeed", "500", "450", [](auto &g) { g.SetBadSpeed(450); }, [](auto &g) { return g.BadSpeed() == 450; }},
        {"ColorHops", "1", "0", [](auto &g) { g.SetColorHops(false); }, [](auto &g) { return !g.ColorHops(); }},
        {"ColorGraphs", "1", "0", [](auto &g) { g.SetColorGraph(false); }, [](auto &g) { return !g.ColorGraph(); }},
        {"GraphCurrentSample", "1", "0", [](auto &g) { g.SetGraphCurrentSample(false); },
         [](auto &g) { return !g.GraphCurrentSample(); }},
        {"GraphMinMaxRange", "1", "0", [](auto &g) { g.SetGraphMinMaxLine(false); },
         [](auto &g) { return !g.GraphMinMaxLine(); }},
        {"ShowPacketLossTextOnTraceGraph", "0", "1", [](auto &g) { g.SetShowPacketLossTextOnTraceGraph(true); },
         [](auto &g) { return g.ShowPacketLossTextOnTraceGraph(); }},
        {"OldStyleTimelineGraphs", "0", "1", [](auto &g) { g.SetOldStyleTimelineGraphs(true); },
         [](auto &g) { return g.OldStyleTimelineGraphs(); }},
        {"GraphScale", "0", "250", [](auto &g) { g.SetGraphScale(250); },
         [](auto &g) { return g.GraphScale() == 250; }},
        {"PacketLossGraphScale", "30", "50", [](auto &g) { g.SetPacketLossGraphScale(50); },
         [](auto &g) { return g.PacketLossGraphScale() == 50; }},
        {"TimeGraphTime", "10", "60", [](auto &g) { g.SetDefaultTimeGraphTime(60); },
         [](auto &g) { return g.DefaultTimeGraphTime() == 60; }},
        {"ShowTimelineGraphs", "1", "0", [](auto &g) { g.SetDefaultShowTimeGraphs(false); },
         [](auto &g) { return !g.DefaultShowTimeGraphs(); }},
        {"SampleCount", "5 minutes", "40 samples",
         [](auto &g) {
             g.SetPeriodMode(TPeriodMode::pmSampleNumber);
             g.SetPeriodSampleCount(40);
         },
         [](auto &g) { return g.PeriodMode() == TPeriodMode::pmSampleNumber && g.PeriodSampleCount() == 40; }},
        {"JitterScale", "60", "80", [](auto &g) { g.SetJitterScale(80); },
         [](auto &g) { return g.JitterScale() == 80; }},
        {"JitterTarget", "35", "20", [](auto &g) { g.SetJitterTarget(20); },
         [](auto &g) { return g.JitterTarget() == 20; }},
        {"GraphJitter", "1", "0", [](auto &g) { g.SetGraphJitter(false); }, [](auto &g) { return !g.GraphJitter(); }},
        {"JitterGraphSize", "32", "48", [](auto &g) { g.SetJitterGraphSize(48); },
         [](auto &g) { return g.JitterGraphSize() == 48; }},
        {"MinGraphSizeForJitter", "90", "120", [](auto &g) { g.SetMinGraphSizeForJitter(120); },
         [](auto &g) { return g.MinGraphSizeForJitter() == 120; }},
        {"AdditionalSettings", "", "Theme=dark,", [](auto &g) { g.SetAdditionalSettings("Theme", "dark"); },
         [](auto &g) { return g.GetAdditionalSettings("theme") == "dark"; }},
    };
    return cases;
}

// The default period: five minutes, 5 / (24 * 60) = 1/288 day, saved as
// "5 minutes"; the sample count (10) is not stored in time mode.
void ExpectDefaultPeriod(const TGraphData &g)
{
    EXPECT_EQ(g.PeriodMode(), TPeriodMode::pmTimeBased);
    EXPECT_DOUBLE_EQ(g.PeriodSampleTime(), 1.0 / 288.0);
    EXPECT_EQ(g.PeriodSampleCount(), 10);
}

} // namespace

// A new object holds the defaults of the key table; so does one whose values
// were all changed and then reset by Initialize.
TEST(GraphData, NewAndReinitializedObjectsSaveTheDefaults)
{
    TComponent owner;
    TGraphData g(&owner);
    EXPECT_EQ(g.Owner(), nullptr); // never owned, whatever the caller passes
    EXPECT_EQ(g.ConfigSettings(), nullptr);
    EXPECT_TRUE(g.AdditionalSettings().isEmpty());
    ExpectDefaultPeriod(g);
    ExpectSavesTheDefaults(g, KeyCases(), "Display");

    TGraphData changed;
    for (const KeyCase &c : KeyCases())
        c.set(changed);
    changed.SetPeriodSampleTime(0.5);
    changed.Initialize();
    ExpectDefaultPeriod(changed);
    // The extra settings belong to the base class, which has no defaults.
    ExpectSavesTheDefaults(changed, KeyCases(), "Display", {"AdditionalSettings"});
}

// The defaults as a settings file holds them load as the defaults, over an
// object that held other values.
TEST(GraphData, TheDefaultsLoadBack)
{
    TGraphData g;
    ExpectTheDefaultsLoadBack(g, KeyCases(), "Display");
    ExpectDefaultPeriod(g);
}

TEST(GraphData, SaveWritesEveryKeyInOrder)
{
    ExpectSaveWritesEveryKeyInOrder(KeyCases(), "Display"); // "BadSpeed" spelt as written
}

TEST(GraphData, LoadReadsEveryKeyAndSavedValuesComeBack)
{
    QByteArray lines = "[Display]\n";
    for (const KeyCase &c : KeyCases())
        lines += QByteArray(c.key) + "=" + c.stored + "\n"; // "BadSpeed" is read as "BADSPEED"
    TGraphData loaded;
    loaded.LoadSettings(IniFromText(lines), "DISPLAY");
    for (const KeyCase &c : KeyCases())
        EXPECT_TRUE(c.is(loaded)) << c.key;

    TIniFile ini;
    loaded.SaveSettings(ini, "D");
    TGraphData again;
    again.LoadSettings(ini, "D");
    for (const KeyCase &c : KeyCases())
        EXPECT_TRUE(c.is(again)) << c.key;
}

TEST(GraphData, MissingKeysKeepCurrentValues)
{
    TGraphData g;
    for (const KeyCase &c : KeyCases())
        c.set(g);
    g.LoadSettings(IniFromText("[Display]\n"), "Display");
    for (const KeyCase &c : KeyCases())
        EXPECT_TRUE(c.is(g)) << c.key;

    // The default five-minute period survives a load without the key too.
    TGraphData fresh;
    fresh.LoadSettings(IniFromText(""), "Display");
    EXPECT_EQ(fresh.PeriodMode(), TPeriodMode::pmTimeBased);
    EXPECT_NEAR(fresh.PeriodSampleTime(), 1.0 / 288.0, 1e-12);
    EXPECT_EQ(fresh.PeriodSampleCount(), 10);
}

TEST(GraphData, DefaultPeriodTexts)
{
    struct Case
    {
        const char *text;
        TPeriodMode mode;
        int count;
        double days;
    };
    const Case cases[] = {
        {"All", TPeriodMode::pmSampleNumber, 0, 2.5 / 86400},
        {"60 minutes", TPeriodMode::pmTimeBased, 10, 1.0 / 24},
        {"xyz", TPeriodMode::pmSampleNumber, 25, 2.5 / 86400},
        {"50 samples", TPeriodMode::pmSampleNumber, 50, 2.5 / 86400},
        {"30", TPeriodMode::pmTimeBased, 10, 30.0 / 86400},
    };
    for (const Case &c : cases) {
        TGraphData g;
        g.LoadSettings(IniFromText(QByteArray("[D]\nSampleCount=") + c.text + "\n"), "D");
        EXPECT_EQ(g.PeriodMode(), c.mode) << c.text;
        EXPECT_EQ(g.PeriodSampleCount(), c.count) << c.text;
        EXPECT_NEAR(g.PeriodSampleTime(), c.days, 1e-12) << c.text;
    }

    struct SaveCase
    {
        TPeriodMode mode;
        int count;
        double days;
        const char *text;
    };
    const SaveCase saves[] = {
        {TPeriodMode::pmSampleNumber, 0, 1, "All"},
        {TPeriodMode::pmSampleNumber, 1, 1, "1 samples"},
        {TPeriodMode::pmTimeBased, 5, 0.5, "12 hours"},
        {TPeriodMode::pmTimeBased, 5, 0, "All"},
    };
    for (const SaveCase &c : saves) {
        TGraphData g;
        g.SetPeriodMode(c.mode);
        g.SetPeriodSampleCount(c.count);
        g.SetPeriodSampleTime(c.days);
        TIniFile ini;
        g.SaveSettings(ini, "D");
        EXPECT_EQ(ini.ReadString("D", "SampleCount", ""), c.text);
    }
}
