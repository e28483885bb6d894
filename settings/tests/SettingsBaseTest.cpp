/*
 * Tests how TSettingsBase saves, loads, looks up and edits its list of name=value additional
 * settings through a TIniFile section.
 */
#include "SettingsBase.h"

#include "SettingsTestSupport.h"

namespace {

// Exposes the protected list persistence.
class TTestSettings : public TSettingsBase
{
public:
    using TSettingsBase::ReadAdditionalSettings;
    using TSettingsBase::WriteAdditionalSettings;
};

// Saves the list into section S and returns the stored text, or <absent> when the key was not
// written at all.
QString SavedText(const QStringList &entries)
{
    TTestSettings settings;
    settings.SetAdditionalSettingsList(entries);
    TIniFile ini;
    settings.WriteAdditionalSettings(ini, "S");
    return ini.ReadString("S", "AdditionalSettings", "<absent>");
}

} // namespace

TEST(AdditionalSettings, SavingDropsEmptyValuesAndMarksALoneEntry)
{
    // Entries with an empty value are dropped and a value with a blank is quoted; a single saved
    // entry gets a trailing comma.
    EXPECT_EQ(SavedText({"A=1", "B=", "C=x y"}), "A=1,\"C=x y\"");
    EXPECT_EQ(SavedText({"A=1", "B="}), "A=1,");
    EXPECT_EQ(SavedText({"RespondIfMatch=abc"}), "RespondIfMatch=abc,");
    EXPECT_EQ(SavedText({"novalue", ""}), "");
    EXPECT_EQ(SavedText({}), "");
}

TEST(AdditionalSettings, LoadingAndLookup)
{
    TTestSettings settings;
    settings.SetAdditionalSettingsList({"Old=1"});
    // Section and key are given in another case than stored; the trailing comma loads as an empty
    // second entry and the old list is replaced.
    settings.ReadAdditionalSettings(IniFromText("[S]\nadditionalsettings=A=1,\n"), "s");
    EXPECT_EQ(settings.AdditionalSettings(), QStringList({"A=1", ""}));
    EXPECT_EQ(settings.GetAdditionalSettings("A"), "1");
    EXPECT_EQ(settings.GetAdditionalSettings("a"), "1");
    EXPECT_EQ(settings.GetAdditionalSettings("Old"), "");

    // A missing key keeps the list.
    settings.ReadAdditionalSettings(IniFromText("[S]\n"), "S");
    EXPECT_EQ(settings.AdditionalSettings(), QStringList({"A=1", ""}));

    // Saved and loaded again, the lone entry survives.
    TIniFile ini;
    settings.WriteAdditionalSettings(ini, "S");
    TTestSettings fresh;
    fresh.ReadAdditionalSettings(ini, "S");
    EXPECT_EQ(fresh.GetAdditionalSettings("A"), "1");
}

TEST(AdditionalSettings, SetReplacesAppendsAndDeletes)
{
    TTestSettings settings;
    settings.SetAdditionalSettingsList({"X=1", "Y=2", "x=3"});
    // Names match without regard to case, and the replaced entry takes the spelling given here.
    settings.SetAdditionalSettings("x", "9"); // the first entry of that name
    EXPECT_EQ(settings.AdditionalSettings(), QStringList({"x=9", "Y=2", "x=3"}));
    settings.SetAdditionalSettings("Z", "a=b");
    EXPECT_EQ(settings.GetAdditionalSettings("z"), "a=b");
    // An empty value deletes the entry; Z, whose value holds an equals sign, was appended at the
    // end.
    settings.SetAdditionalSettings("Y", "");
    EXPECT_EQ(settings.AdditionalSettings(), QStringList({"x=9", "x=3", "Z=a=b"}));
    settings.SetAdditionalSettings("Missing", "");
    EXPECT_EQ(settings.AdditionalSettings().size(), 3);
}
