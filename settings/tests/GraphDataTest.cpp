#include "GraphData.h"

#include "SettingsTestSupport.h"

#include <functional>

namespace {

using KeyCase = TKeyCase<TGraphData>; // keys as written

// One row per key, in save order, each with a value other than the default.
const std::vector<KeyCase> &KeyCases()
{
    static const std::vector<KeyCase> cases = {
        {"WarningSpeed", "150", [](auto &g) { g.SetWarningSpeed(150); }, [](auto &g) { return g.WarningSpeed() == 150; }},
        {"BadSpeed", "450", [](auto &g) { g.SetBadSpeed(450); }, [](auto &g) { return g.BadSpeed() == 450; }},
        {"ColorHops", "0", [](auto &g) { g.SetColorHops(false); }, [](auto &g) { return !g.ColorHops(); }},
        {"ColorGraphs", "0", [](auto &g) { g.SetColorGraph(false); }, [](auto &g) { return !g.ColorGraph(); }},
        {"GraphCurrentSample", "0", [](auto &g) { g.SetGraphCurrentSample(false); }, [](auto &g) { return !g.GraphCurrentSample(); }},
        {"GraphMinMaxRange", "0", [](auto &g) { g.SetGraphMinMaxLine(false); }, [](auto &g) { return !g.GraphMinMaxLine(); }},
        {"ShowPacketLossTextOnTraceGraph", "1", [](auto &g) { g.SetShowPacketLossTextOnTraceGraph(true); },
         [](auto &g) { return g.ShowPacketLossTextOnTraceGraph(); }},
        {"OldStyleTimelineGraphs", "1", [](auto &g) { g.SetOldStyleTimelineGraphs(true); }, [](auto &g) { return g.OldStyleTimelineGraphs(); }},
        {"GraphScale", "250", [](auto &g) { g.SetGraphScale(250); }, [](auto &g) { return g.GraphScale() == 250; }},
        {"PacketLossGraphScale", "50", [](auto &g) { g.SetPacketLossGraphScale(50); }, [](auto &g) { return g.PacketLossGraphScale() == 50; }},
        {"TimeGraphTime", "60", [](auto &g) { g.SetDefaultTimeGraphTime(60); }, [](auto &g) { return g.DefaultTimeGraphTime() == 60; }},
        {"ShowTimelineGraphs", "0", [](auto &g) { g.SetDefaultShowTimeGraphs(false); }, [](auto &g) { return !g.DefaultShowTimeGraphs(); }},
        {"SampleCount", "40 samples",
         [](auto &g) {
             g.SetPeriodMode(TPeriodMode::pmSampleNumber);
             g.SetPeriodSampleCount(40);
         },
         [](auto &g) { return g.PeriodMode() == TPeriodMode::pmSampleNumber && g.PeriodSampleCount() == 40; }},
        {"JitterScale", "80", [](auto &g) { g.SetJitterScale(80); }, [](auto &g) { return g.JitterScale() == 80; }},
        {"JitterTarget", "20", [](auto &g) { g.SetJitterTarget(20); }, [](auto &g) { return g.JitterTarget() == 20; }},
        {"GraphJitter", "0", [](auto &g) { g.SetGraphJitter(false); }, [](auto &g) { return !g.GraphJitter(); }},
        {"JitterGraphSize", "48", [](auto &g) { g.SetJitterGraphSize(48); }, [](auto &g) { return g.JitterGraphSize() == 48; }},
        {"MinGraphSizeForJitter", "120", [](auto &g) { g.SetMinGraphSizeForJitter(120); }, [](auto &g) { return g.MinGraphSizeForJitter() == 120; }},
        {"AdditionalSettings", "Theme=dark,", [](auto &g) { g.SetAdditionalSettings("Theme", "dark"); },
         [](auto &g) { return g.GetAdditionalSettings("theme") == "dark"; }},
    };
    return cases;
}

} // namespace

TEST(GraphData, DefaultsOfANewObject)
{
    TComponent owner;
    TGraphData g(&owner);
    EXPECT_EQ(g.Owner(), nullptr);
    EXPECT_TRUE(g.DefaultShowTimeGraphs());
    EXPECT_TRUE(g.GraphCurrentSample());
    EXPECT_TRUE(g.ColorGraph());
    EXPECT_TRUE(g.GraphMinMaxLine());
    EXPECT_FALSE(g.OldStyleTimelineGraphs());
    EXPECT_TRUE(g.ColorHops());
    EXPECT_EQ(g.WarningSpeed(), 200);
    EXPECT_EQ(g.BadSpeed(), 500);
    EXPECT_EQ(g.PacketLossGraphScale(), 30);
    EXPECT_EQ(g.GraphScale(), 0);
    EXPECT_EQ(g.DefaultTimeGraphTime(), 10);
    EXPECT_EQ(g.ConfigSettings(), nullptr);
    EXPECT_TRUE(g.GraphJitter());
    EXPECT_EQ(g.MinGraphSizeForJitter(), 90);
    EXPECT_EQ(g.JitterTarget(), 35);
    EXPECT_EQ(g.JitterScale(), 60);
    EXPECT_EQ(g.JitterGraphSize(), 32);
    EXPECT_EQ(g.PeriodMode(), TPeriodMode::pmTimeBased);
    EXPECT_EQ(g.PeriodSampleCount(), 10);
    EXPECT_DOUBLE_EQ(g.PeriodSampleTime(), 1.0 / 288.0);
    EXPECT_FALSE(g.ShowPacketLossTextOnTraceGraph());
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
