/*
 * Checks how TGlobalData moves its settings to and from a TIniFile. A table of key cases gives
 * each key's section, stored text and a setter and checker pair, and the save, load and round-trip
 * tests all walk that table. Passwords go through TSecretBox with the key file that
 * SecretKeyFixture provides; the tests cover their sealed form, values that cannot be opened, a
 * key file that is refused for a while, and a save that throws before touching the INI. The rest
 * covers time graph interval parsing, the installed version stamp and the extra WHOIS server list.
 */
#include "GlobalData.h"

#include "SettingsTestSupport.h"

#include <QFile>
#include <QMap>

#include <functional>
#include <sys/stat.h>

namespace {

using GlobalData = SecretKeyFixture;

// One setting as the tests see it: set must make is return true, and is must be false on a new
// object, which the save test checks before calling set.
struct KeyCase
{
    const char *section;
    const char *key;
    const char *stored; // nullptr: encrypted, no fixed text
    std::function<void(TGlobalData &)> set;
    std::function<bool(const TGlobalData &)> is;
};

// Every key read and written, in save order, with its stored form and a value
// other than the default.
const std::vector<KeyCase> &KeyCases()
{
    // The order matters: the save test expects each section's keys in exactly this order. "Email"
    // and "EMail" count as one section, and AdditionalSettings is stored as name=value followed by
    // a comma.
    static const std::vector<KeyCase> cases = {
        {"Columns", "VisibleWidth", "120,80,60", [](auto &g) { g.SetColumnWidths("120,80,60"); },
         [](auto &g) { return g.ColumnWidths() == "120,80,60"; }},
        {"RouteChanges", "ShowIndicator", "0", [](auto &g) { g.SetShowRouteChangeIndicator(false); },
         [](auto &g) { return !g.ShowRouteChangeIndicator(); }},
        {"Position", "MinimizeInsteadOfClose", "1", [](auto &g) { g.SetMinimizeInsteadOfClose(true); },
         [](auto &g) { return g.MinimizeInsteadOfClose(); }},
        {"Internet", "CheckForUpdates", "0", [](auto &g) { g.SetCheckForUpdates(false); },
         [](auto &g) { return !g.CheckForUpdates(); }},
        {"Internet", "ProxyServer", "proxy.example", [](auto &g) { g.SetProxyServer("proxy.example"); },
         [](auto &g) { return g.ProxyServer() == "proxy.example"; }},
        {"Internet", "ProxyPort", "3128", [](auto &g) { g.SetProxyPort(3128); },
         [](auto &g) { return g.ProxyPort() == 3128; }},
        {"Internet", "ProxyUsername", "pat", [](auto &g) { g.SetProxyUsername("pat"); },
         [](auto &g) { return g.ProxyUsername() == "pat"; }},
        {"Internet", "ProxyPassword", nullptr,
         [](auto &g) { g.SetProxyPassword(QString::fromUtf8("pr\xC3\xB6xy, \"pw\"")); },
         [](auto &g) { return g.ProxyPassword() == QString::fromUtf8("pr\xC3\xB6xy, \"pw\""); }},
        {"EMail", "ReturnAddress", "noc@example.org", [](auto &g) { g.SetReturnAddress("noc@example.org"); },
         [](auto &g) { return g.ReturnAddress() == "noc@example.org"; }},
        {"EMail", "SMTPServer", "smtp.example.org", [](auto &g) { g.SetSMTPServer("smtp.example.org"); },
         [](auto &g) { return g.SMTPServer() == "smtp.example.org"; }},
        {"EMail", "AuthenticateSMTP", "1", [](auto &g) { g.SetSMTPAuth(true); }, [](auto &g) { return g.SMTPAuth(); }},
        {"EMail", "SMTPUsername", "mailer", [](auto &g) { g.SetSMTPUsername("mailer"); },
         [](auto &g) { return g.SMTPUsername() == "mailer"; }},
        {"EMail", "SMTPPort", "587", [](auto &g) { g.SetSMTPPort(587); }, [](auto &g) { return g.SMTPPort() == 587; }},
        {"EMail", "SMTPPassword", nullptr, [](auto &g) { g.SetSMTPPassword("mail secret"); },
         [](auto &g) { return g.SMTPPassword() == "mail secret"; }},
        {"Email", "UseSTARTTLSIfAvailable", "1", [](auto &g) { g.SetUseSTARTTLSIfAvailable(true); },
         [](auto &g) { return g.UseSTARTTLSIfAvailable(); }},
        {"Internet", "StandardWhoisHost", "whois.example", [](auto &g) { g.SetDNSWhoIsServer("whois.example"); },
         [](auto &g) { return g.DNSWhoIsServer() == "whois.example"; }},
        {"Internet", "BlockIPWhoisHost", "whois.rir.example",
         [](auto &g) { g.SetBlockIPWhoisServer("whois.rir.example"); },
         [](auto &g) { return g.BlockIPWhoisServer() == "whois.rir.example"; }},
        {"Summary", "AutoShowFinalDestination", "1", [](auto &g) { g.SetAutoShowFinalDestinationOnSummary(true); },
         [](auto &g) { return g.AutoShowFinalDestinationOnSummary(); }},
        {"Summary", "AutoShowTimeGraphs", "1", [](auto &g) { g.SetAutoShowTimeGraphsOnSummary(true); },
         [](auto &g) { return g.AutoShowTimeGraphsOnSummary(); }},
        {"Graph", "ShowRoundTripRow", "0", [](auto &g) { g.SetShowRoundTripRow(false); },
         [](auto &g) { return !g.ShowRoundTripRow(); }},
        {"Graph", "ShowSettingsNameInDescription", "1", [](auto &g) { g.SetShowSettingNameInDescription(true); },
         [](auto &g) { return g.ShowSettingNameInDescription(); }},
        {"Workspace", "AutoSave", "1", [](auto &g) { g.SetAutoSaveWorkspace(true); },
         [](auto &g) { return g.AutoSaveWorkspace(); }},
        {"Workspace", "AutoSaveInterval", "600000", [](auto &g) { g.SetAutoSaveWorkspaceInterval(600000); },
         [](auto &g) { return g.AutoSaveWorkspaceInterval() == 600000; }},
        {"Workspace", "LoadOnStartup", "1", [](auto &g) { g.SetSaveandLoadWorkspaceOnStopStart(true); },
         [](auto &g) { return g.SaveandLoadWorkspaceOnStopStart(); }},
        {"Workspace", "SaveDataWithWorkspace", "0", [](auto &g) { g.SetSaveDataWithWorkspace(false); },
         [](auto &g) { return !g.SaveDataWithWorkspace(); }},
        {"Global", "AdditionalSettings", "Beta=1,", [](auto &g) { g.SetAdditionalSettings("Beta", "1"); },
         [](auto &g) { return g.GetAdditionalSettings("Beta") == "1"; }},
    };
    return cases;
}

// The eleven intervals a new object holds, which also stay in place when the count cannot be read.
const std::vector<int> DefaultIntervals = {1, 5, 10, 30, 60, 180, 360, 720, 1440, 2880, 10080};

} // namespace

// Nothing is loaded here; the WHOIS hosts are checked against the class constants and also checked
// to be non-empty, so an empty constant would fail.
TEST_F(GlobalData, DefaultsOfANewObject)
{
    TGlobalData g;
    EXPECT_EQ(g.ColumnWidths(), "");
    EXPECT_EQ(g.VersionNumber(), "");
    EXPECT_FALSE(g.BetaVersion());
    EXPECT_EQ(g.ProgramName(), "");
    EXPECT_EQ(g.ReturnAddress(), "");
    EXPECT_EQ(g.SMTPServer(), "");
    EXPECT_EQ(g.SMTPPort(), 0);
    EXPECT_FALSE(g.SMTPAuth());
    EXPECT_EQ(g.SMTPUsername(), "");
    EXPECT_EQ(g.SMTPPassword(), "");
    EXPECT_TRUE(g.CheckForUpdates());
    EXPECT_EQ(g.ProxyServer(), "");
    EXPECT_EQ(g.ProxyPort(), 80);
    EXPECT_EQ(g.ProxyUsername(), "");
    EXPECT_EQ(g.ProxyPassword(), "");
    EXPECT_EQ(g.DNSWhoIsServer(), TGlobalData::DefaultDNSWhoIsServer);
    EXPECT_FALSE(g.DNSWhoIsServer().isEmpty());
    EXPECT_EQ(g.BlockIPWhoisServer(), TGlobalData::DefaultBlockIPWhoisServer);
    EXPECT_FALSE(g.BlockIPWhoisServer().isEmpty());
    EXPECT_EQ(g.AddlWhoIsServers(), "");
    EXPECT_TRUE(g.WhoIsServers().isEmpty());
    EXPECT_TRUE(g.ShowRouteChangeIndicator());
    EXPECT_FALSE(g.AutoShowFinalDestinationOnSummary());
    EXPECT_FALSE(g.AutoShowTimeGraphsOnSummary());
    EXPECT_FALSE(g.MinimizeInsteadOfClose());
    EXPECT_TRUE(g.ShowRoundTripRow());
    EXPECT_FALSE(g.ShowSettingNameInDescription());
    EXPECT_FALSE(g.UseSTARTTLSIfAvailable());
    EXPECT_EQ(g.PointVersion(), "");
    EXPECT_EQ(g.BuildDate(), 0.0);
    EXPECT_FALSE(g.AutoSaveWorkspace());
    EXPECT_EQ(g.AutoSaveWorkspaceInterval(), 1800000);
    EXPECT_FALSE(g.SaveandLoadWorkspaceOnStopStart());
    EXPECT_TRUE(g.SaveDataWithWorkspace());
    EXPECT_EQ(g.TimeGraphIntervals, DefaultIntervals);
}

TEST_F(GlobalData, SaveWritesEveryKeyInItsSectionAndOrder)
{
    TGlobalData g;
    for (const KeyCase &c : KeyCases()) {
        // Each value must differ from its default, otherwise the checks below could pass without
        // set having any effect.
        EXPECT_FALSE(c.is(g)) << c.key << " must differ from the default";
        c.set(g);
    }
    // Both are set only to show what gets written: the version stamp is, the extra WHOIS servers
    // are not.
    g.SetAddlWhoIsServers("Reg, host1, IP");
    g.SetVersionNumber("4.00");
    TIniFile ini;
    g.SaveSettings(ini);
    // Keys spelt exactly as in the table, in its order, section by section
    // ("EMail" and "Email" are one section).
    QMap<QString, QStringList> keysBySection;
    for (const KeyCase &c : KeyCases()) {
        keysBySection[QString(c.section).toLower()] << c.key;
        if (c.stored) {
            EXPECT_EQ(ini.ReadString(c.section, c.key, "<absent>"), c.stored) << c.section << "/" << c.key;
        }
    }
    for (auto it = keysBySection.cbegin(); it != keysBySection.cend(); ++it)
        EXPECT_EQ(ini.Keys(it.key()), it.value()) << it.key().toStdString();

    // The expected list holds a single EMail section for both spellings and puts Version second,
    // right after Columns.
    EXPECT_EQ(ini.Sections(), QStringList({"Columns", "Version", "RouteChanges", "Position", "Internet", "EMail",
                                           "Summary", "Graph", "Workspace", "Global"}));
    EXPECT_EQ(ini.Keys("Version"), QStringList({"InstalledVersion"}));
    EXPECT_EQ(ini.ReadString("Version", "InstalledVersion", ""), "4.00");
    // Neither the extra WHOIS servers nor the intervals are written.
    EXPECT_FALSE(ini.ValueExists("Internet", "AddlWhoIsServers"));
    EXPECT_FALSE(ini.SectionExists("TimeGraphIntervals"));
}

TEST_F(GlobalData, LoadReadsEveryKeyAndSavedValuesComeBack)
{
    // Every key gets its own section header, so sections such as Internet appear several times and
    // the load must gather their keys from each of those headers.
    QByteArray text;
    for (const KeyCase &c : KeyCases()) {
        if (c.stored)
            text += QByteArray("[") + c.section + "]\n" + c.key + "=" + c.stored + "\n";
    }
    TGlobalData loaded;
    loaded.LoadSettings(IniFromText(text));
    for (const KeyCase &c : KeyCases()) {
        if (c.stored) {
            EXPECT_TRUE(c.is(loaded)) << c.section << "/" << c.key;
        } else {
            // Encrypted cases have no fixed stored text, so their values are set directly and must
            // come back through the save and reload below.
            c.set(loaded); // encrypted keys come back through the save below
        }
    }

    TIniFile ini;
    loaded.SaveSettings(ini);
    TGlobalData again;
    // The round trip goes through Content, the serialized text, and not through the same TIniFile
    // object.
    again.LoadSettings(IniFromText(ini.Content()));
    for (const KeyCase &c : KeyCases())
        EXPECT_TRUE(c.is(again)) << c.section << "/" << c.key;
}

TEST_F(GlobalData, MissingKeysKeepCurrentValues)
{
    TGlobalData g;
    for (const KeyCase &c : KeyCases())
        c.set(g); // passwords included
    g.TimeGraphIntervals = {3, 4};
    // The file holds none of the known keys, so every value set above, and the intervals {3, 4},
    // must survive; a missing TimeGraphIntervals section does not reset the intervals to their
    // defaults.
    g.LoadSettings(IniFromText("[Other]\nX=1\n"));
    for (const KeyCase &c : KeyCases())
        EXPECT_TRUE(c.is(g)) << c.section << "/" << c.key;
    EXPECT_EQ(g.TimeGraphIntervals, std::vector<int>({3, 4}));
}

TEST_F(GlobalData, PasswordsAreStoredEncrypted)
{
    TGlobalData g;
    g.SetSMTPPassword("hunter2-mail");
    g.SetProxyPassword("hunter2-proxy");
    TIniFile ini;
    g.SaveSettings(ini);
    const QByteArray content = ini.Content();
    // Both passwords share the text hunter2, so this single check covers both of them.
    EXPECT_FALSE(content.contains("hunter2"));
    EXPECT_TRUE(ini.ReadString("EMail", "SMTPPassword", "").startsWith(TSecretBox::Prefix));
    EXPECT_TRUE(ini.ReadString("Internet", "ProxyPassword", "").startsWith(TSecretBox::Prefix));

    // An empty password is stored empty and loads empty.
    TGlobalData empty;
    empty.SetSMTPPassword("");
    TIniFile emptyIni;
    empty.SaveSettings(emptyIni);
    // The "<absent>" default tells a missing key apart from one stored as an empty string.
    EXPECT_EQ(emptyIni.ReadString("EMail", "SMTPPassword", "<absent>"), "");
    TGlobalData loadedEmpty;
    // A value is set first so that the check below shows the load really cleared it.
    loadedEmpty.SetSMTPPassword("before");
    loadedEmpty.LoadSettings(emptyIni);
    EXPECT_EQ(loadedEmpty.SMTPPassword(), "");

    // Values that cannot be decrypted load as empty.
    TIniFile altered = IniFromText(content);
    altered.WriteString("EMail", "SMTPPassword", "plain text from an older program");
    QString proxy = altered.ReadString("Internet", "ProxyPassword", "");
    // Only the last six characters are replaced, so the prefix stays and the value is still taken
    // as sealed, but it no longer opens.
    proxy.chop(6);
    altered.WriteString("Internet", "ProxyPassword", proxy + "AAAA==");
    TGlobalData loaded;
    loaded.SetSMTPPassword("before");
    loaded.SetProxyPassword("before");
    loaded.LoadSettings(altered);
    EXPECT_EQ(loaded.SMTPPassword(), "");
    EXPECT_EQ(loaded.ProxyPassword(), "");
    // The sealed one that cannot be opened is told in the load log; the
    // foreign plain text is not a sealed value.
    ASSERT_EQ(loaded.LoadLog().size(), 1) << loaded.LoadLog().join('|').toStdString();
    EXPECT_TRUE(loaded.LoadLog()[0].startsWith("The password [Internet] ProxyPassword cannot be opened ("))
        << loaded.LoadLog()[0].toStdString();
    TGlobalData whole;
    whole.LoadSettings(altered);
    // Loading the intact file after the altered one leaves the log empty, so LoadLog reflects the
    // most recent load only.
    whole.LoadSettings(ini);
    EXPECT_TRUE(whole.LoadLog().isEmpty());
    // A foreign text is dropped on save; a sealed one, even altered, is kept.
    TIniFile resavedAltered;
    loaded.SaveSettings(resavedAltered);
    // The foreign SMTP text loaded as empty and is saved empty, while the sealed proxy text that
    // would not open is written back unchanged.
    EXPECT_EQ(resavedAltered.ReadString("EMail", "SMTPPassword", "<absent>"), "");
    EXPECT_EQ(resavedAltered.ReadString("Internet", "ProxyPassword", ""), proxy + "AAAA==");

    // A key file that is refused for a while loses no password: the sealed
    // texts are saved back as they were and open again once the key is
    // usable. Setting a password, even to empty, replaces the sealed text.
    ASSERT_EQ(::chmod(QFile::encodeName(KeyFile()).constData(), 0644), 0);
    TGlobalData refused;
    refused.LoadSettings(IniFromText(content));
    EXPECT_EQ(refused.SMTPPassword(), "");
    ASSERT_EQ(refused.LoadLog().size(), 2);
    EXPECT_TRUE(refused.LoadLog()[1].contains("SMTPPassword cannot be opened (the secret key file"))
        << refused.LoadLog()[1].toStdString();
    TIniFile resaved;
    refused.SaveSettings(resaved);
    // The sealed texts that could not be opened are written back exactly as read, so nothing is
    // lost once the key file is usable again.
    EXPECT_EQ(resaved.ReadString("EMail", "SMTPPassword", ""), ini.ReadString("EMail", "SMTPPassword", "?"));
    EXPECT_EQ(resaved.ReadString("Internet", "ProxyPassword", ""), ini.ReadString("Internet", "ProxyPassword", "?"));
    ASSERT_EQ(::chmod(QFile::encodeName(KeyFile()).constData(), 0600), 0);
    TGlobalData restored;
    restored.LoadSettings(IniFromText(resaved.Content()));
    EXPECT_EQ(restored.SMTPPassword(), "hunter2-mail");
    EXPECT_EQ(restored.ProxyPassword(), "hunter2-proxy");
    // Setting even an empty password drops the kept sealed text for that key only; the proxy keeps
    // its old one.
    refused.SetSMTPPassword("");
    refused.SaveSettings(resaved);
    EXPECT_EQ(resaved.ReadString("EMail", "SMTPPassword", "<absent>"), "");
    EXPECT_EQ(resaved.ReadString("Internet", "ProxyPassword", ""), ini.ReadString("Internet", "ProxyPassword", "?"));

    // Without the key the settings file alone gives nothing away.
    ASSERT_TRUE(QFile::remove(KeyFile()));
    TGlobalData withoutKey;
    withoutKey.LoadSettings(IniFromText(content));
    EXPECT_EQ(withoutKey.SMTPPassword(), "");
    EXPECT_EQ(withoutKey.ProxyPassword(), "");
}

TEST_F(GlobalData, SaveWritesNothingWhenAPasswordCannotBeEncrypted)
{
    // The key file name points at a one-byte file with owner-only permissions, so it fails because
    // of its size, not its mode.
    TSecretBox::SetKeyFileName(KeyFolder.filePath("no-such-folder-file"));
    QFile blocker(KeyFolder.filePath("no-such-folder-file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a key file of the wrong size
    blocker.write("x");
    blocker.close();
    ASSERT_TRUE(blocker.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    TGlobalData g;
    g.SetProxyPassword("secret");
    TIniFile ini = IniFromText("[Keep]\nA=1\n");
    EXPECT_THROW(g.SaveSettings(ini), ESecretKeyError);
    // The throw comes before anything is written: the INI is neither marked modified nor changed.
    EXPECT_FALSE(ini.Modified());
    EXPECT_EQ(ini.Content().toStdString(), "[Keep]\nA=1\n");
}

TEST_F(GlobalData, TimeGraphIntervals)
{
    struct Case
    {
        const char *lines;
        std::vector<int> expected;
    };
    // Count=13 gives the eleven defaults plus two zeros: missing intervals inside the default
    // range keep their defaults, and those past it are 0.
    std::vector<int> thirteen = DefaultIntervals;
    thirteen.push_back(0);
    thirteen.push_back(0);
    // Traced: Count=3 with Interval1=2 and Interval2=4 gives {2, 4, 10}, the third keeping its
    // default; Count=abc leaves the defaults; in the last case key names ignore case, $10 reads as
    // 16, and the unreadable x keeps the default 5.
    const Case cases[] = {
        {"Count=3\nInterval1=2\nInterval2=4", {2, 4, 10}},
        {"Count=13", thirteen},
        {"Count=0", {}},
        {"Count=abc", DefaultIntervals},
        {"count=2\nINTERVAL2=x\ninterval1=$10", {16, 5}},
    };
    for (const Case &c : cases) {
        TGlobalData g;
        g.LoadSettings(IniFromText(QByteArray("[TimeGraphIntervals]\n") + c.lines + "\n"));
        EXPECT_EQ(g.TimeGraphIntervals, c.expected) << c.lines;
    }

    // A huge count is capped; reading it stays cheap.
    TGlobalData huge;
    // The last element comes from Interval1000 and not from Interval1001, so the cap works out to
    // 1000 entries.
    huge.LoadSettings(IniFromText("[TimeGraphIntervals]\nCount=2000000000\nInterval1000=7\nInterval1001=8\n"));
    ASSERT_EQ(huge.TimeGraphIntervals.size(), static_cast<std::size_t>(TGlobalData::MaxTimeGraphIntervals));
    EXPECT_EQ(huge.TimeGraphIntervals.back(), 7);

    // A negative count fails the load; the keys after it are not read.
    TGlobalData negative;
    // Keys read before the intervals keep their new values, RouteChanges, read after them, keeps
    // its default, and the intervals stay unchanged.
    EXPECT_THROW(negative.LoadSettings(IniFromText("[Columns]\nVisibleWidth=5\n[TimeGraphIntervals]\nCount=-1\n"
                                                   "[RouteChanges]\nShowIndicator=0\n")),
                 ESettingsRangeError);
    EXPECT_EQ(negative.ColumnWidths(), "5");
    EXPECT_TRUE(negative.ShowRouteChangeIndicator());
    EXPECT_EQ(negative.TimeGraphIntervals, DefaultIntervals);
}

TEST_F(GlobalData, VersionStampIsRewrittenOnlyWhenOlder)
{
    struct Case
    {
        const char *installed; // nullptr: no key
        const char *version;
        const char *expected;
    };
    // Versions are compared as text, so "4.9" counts as newer than "4.10" and is kept; a missing
    // key is written, and an empty version never overwrites the stamp.
    const Case cases[] = {
        {"4.00", "4.10", "4.10"},  {"4.9", "4.10", "4.9"}, // compared as text
        {nullptr, "4.10", "4.10"}, {"4.10", "4.10", "4.10"}, {"4.10", "", "4.10"},
    };
    for (const Case &c : cases) {
        TIniFile ini =
            c.installed ? IniFromText(QByteArray("[Version]\nInstalledVersion=") + c.installed + "\n") : TIniFile();
        TGlobalData g;
        g.SetVersionNumber(c.version);
        g.SaveSettings(ini);
        EXPECT_EQ(ini.ReadString("Version", "InstalledVersion", "<absent>"), c.expected) << c.version;
    }
}

TEST_F(GlobalData, AdditionalWhoIsServers)
{
    TGlobalData g;
    g.SetWhoIsServers({{"Old", "old.host", false}});
    // The text is read as groups of three: name, host and a flag where "IP" gives true and
    // anything else false. The group with an empty host is dropped, the raw string is kept as it
    // is, and the earlier list with "Old" is replaced.
    g.LoadSettings(IniFromText("[Internet]\nAddlWhoIsServers=Reg, host1, IP, Other, host2, x, NoServer, , IP\n"));
    EXPECT_EQ(g.AddlWhoIsServers(), "Reg, host1, IP, Other, host2, x, NoServer, , IP");
    ASSERT_EQ(g.WhoIsServers().size(), 2);
    EXPECT_EQ(g.WhoIsServers()[0], (TWhoIsServer{"Reg", "host1", true}));
    EXPECT_EQ(g.WhoIsServers()[1], (TWhoIsServer{"Other", "host2", false}));
}
