/*
 * Resets, loads and saves the program-wide settings (proxy, mail, whois hosts, summary, graph and
 * workspace options, time graph intervals) against an INI file. LoadSettings reads each key with
 * the field's current value as its default, so a missing key keeps whatever Initialize or an
 * earlier load set; the constructor runs Initialize first. Passwords pass through TSecretBox:
 * ReadPassword decrypts them and keeps a sealed text it cannot open, and StoredPassword writes
 * that text back until a new password replaces it. Problems found while loading are gathered in
 * LLoadLog.
 */
#include "GlobalData.h"

#include "IniFile.h"
#include "SecretBox.h"

#include <algorithm>
#include <climits>

namespace {

// Section names; SEMail and SEmail differ only in letter case, and the STARTTLS key is read and
// written under the "Email" spelling while the other mail keys use "EMail".
const QString SGlobal = QStringLiteral("Global");
const QString SInternet = QStringLiteral("Internet");
const QString SEMail = QStringLiteral("EMail");
const QString SEmail = QStringLiteral("Email");
const QString SSummary = QStringLiteral("Summary");
const QString SPosition = QStringLiteral("Position");
const QString SColumns = QStringLiteral("Columns");
const QString SVersion = QStringLiteral("Version");
const QString STimeGraphIntervals = QStringLiteral("TimeGraphIntervals");
const QString SRouteChanges = QStringLiteral("RouteChanges");
const QString SGraph = QStringLiteral("Graph");
const QString SWorkspace = QStringLiteral("Workspace");

// A stored password: unchanged when the key is absent, empty when stored
// empty or when it cannot be decrypted. A sealed text that cannot be opened
// now (key file missing, refused or replaced) is kept in `sealed` so that a
// save does not erase it; foreign texts are not kept.
// Such a text is told in `log`, so that it does not pass for "no password".
void ReadPassword(const TIniFile &ini, const QString &section, const QString &key, QString &password, QString &sealed,
                  QStringList &log)
{
    // An absent key leaves both `password` and `sealed` as they were, so defaults from Initialize
    // or an earlier load survive.
    if (std::optional<QString> stored = ini.Value(section, key)) {
        QString problem;
        password = TSecretBox::Decrypt(*stored, problem);
        // The text is kept only when decryption gave nothing and it carries the TSecretBox prefix;
        // a password that decrypts to text, or a stored value without the prefix, clears `sealed`.
        sealed = password.isEmpty() && stored->startsWith(TSecretBox::Prefix) ? *stored : QString();
        // The log entry depends only on the reported problem, not on whether the text was kept.
        if (!problem.isEmpty())
            log.append(QStringLiteral("The password [%1] %2 cannot be opened (%3); it is kept as stored and reads "
                                      "as empty.")
                           .arg(section, key, problem));
    }
}

// The stored form of a password: the kept sealed text while the password is
// still the empty one it loaded as, else the password encrypted.
QString StoredPassword(const QString &password, const QString &sealed)
{
    // An empty password with a kept sealed text writes that text unchanged; any other password,
    // empty included when nothing is kept, is encrypted anew.
    return password.isEmpty() && !sealed.isEmpty() ? sealed : TSecretBox::Encrypt(password);
}

} // namespace

TGlobalData::TGlobalData(TComponent *owner) : TSettingsBase(owner)
{
    // The qualified call runs this class's Initialize; inside a constructor a derived override
    // would not run in any case.
    TGlobalData::Initialize();
}

TGlobalData::~TGlobalData()
{
    SendFreeNotices();
}

// Clearing the sealed passwords here matters: otherwise a reset followed by a save would write the
// old sealed texts back.
void TGlobalData::Initialize()
{
    FColumnWidths.clear();
    FVersionNumber.clear();
    FBetaVersion = false;
    FProgramName.clear();
    FReturnAddress.clear();
    FSMTPServer.clear();
    FSMTPPort = 0;
    FSMTPAuth = false;
    FSMTPUsername.clear();
    FSMTPPassword.clear();
    LSealedSMTPPassword.clear();
    FCheckForUpdates = true;
    FProxyServer.clear();
    FProxyPort = 80;
    FProxyUsername.clear();
    FProxyPassword.clear();
    LSealedProxyPassword.clear();
    FDNSWhoIsServer = DefaultDNSWhoIsServer;
    FBlockIPWhoisServer = DefaultBlockIPWhoisServer;
    FAddlWhoIsServers.clear();
    FWhoIsServers.clear();
    FShowRouteChangeIndicator = true;
    FAutoShowFinalDestinationOnSummary = false;
    FAutoShowTimeGraphsOnSummary = false;
    FMinimizeInsteadOfClose = false;
    FShowRoundTripRow = true;
    FShowSettingNameInDescription = false;
    FUseSTARTTLSIfAvailable = false;
    FPointVersion.clear();
    FBuildDate = 0;
    FAutoSaveWorkspace = false;
    FAutoSaveWorkspaceInterval = 1800000;
    FSaveandLoadWorkspaceOnStopStart = false;
    FSaveDataWithWorkspace = true;
    // Eleven entries; LoadSettings uses this count as the default when the file has no "Count"
    // key.
    TimeGraphIntervals = {1, 5, 10, 30, 60, 180, 360, 720, 1440, 2880, 10080};
}

void TGlobalData::LoadSettings(const TIniFile &ini)
{
    // Cleared so the log reports only the problems of this load.
    LLoadLog.clear();
    ReadAdditionalSettings(ini, SGlobal);

    FCheckForUpdates = ini.ReadBool(SInternet, QStringLiteral("CheckForUpdates"), FCheckForUpdates);
    FProxyServer = ini.ReadString(SInternet, QStringLiteral("ProxyServer"), FProxyServer);
    FProxyPort = ini.ReadInteger(SInternet, QStringLiteral("ProxyPort"), FProxyPort);
    FProxyUsername = ini.ReadString(SInternet, QStringLiteral("ProxyUsername"), FProxyUsername);
    ReadPassword(ini, SInternet, QStringLiteral("ProxyPassword"), FProxyPassword, LSealedProxyPassword, LLoadLog);

    FReturnAddress = ini.ReadString(SEMail, QStringLiteral("ReturnAddress"), FReturnAddress);
    FSMTPServer = ini.ReadString(SEMail, QStringLiteral("SMTPServer"), FSMTPServer);
    FSMTPAuth = ini.ReadBool(SEMail, QStringLiteral("AuthenticateSMTP"), FSMTPAuth);
    FSMTPUsername = ini.ReadString(SEMail, QStringLiteral("SMTPUsername"), FSMTPUsername);
    ReadPassword(ini, SEMail, QStringLiteral("SMTPPassword"), FSMTPPassword, LSealedSMTPPassword, LLoadLog);
    FUseSTARTTLSIfAvailable = ini.ReadBool(SEmail, QStringLiteral("UseSTARTTLSIfAvailable"), FUseSTARTTLSIfAvailable);
    FSMTPPort = ini.ReadInteger(SEMail, QStringLiteral("SMTPPort"), FSMTPPort);

    FDNSWhoIsServer = ini.ReadString(SInternet, QStringLiteral("StandardWhoisHost"), FDNSWhoIsServer);
    FBlockIPWhoisServer = ini.ReadString(SInternet, QStringLiteral("BlockIPWhoisHost"), FBlockIPWhoisServer);
    FAddlWhoIsServers = ini.ReadString(SInternet, QStringLiteral("AddlWhoIsServers"), FAddlWhoIsServers);
    // The server list is rebuilt from the text just read, so entries from an earlier load do not
    // remain.
    FWhoIsServers.clear();
    ParseWhoIsServers(FAddlWhoIsServers, FWhoIsServers);

    FAutoShowFinalDestinationOnSummary =
        ini.ReadBool(SSummary, QStringLiteral("AutoShowFinalDestination"), FAutoShowFinalDestinationOnSummary);
    FAutoShowTimeGraphsOnSummary =
        ini.ReadBool(SSummary, QStringLiteral("AutoShowTimeGraphs"), FAutoShowTimeGraphsOnSummary);
    FMinimizeInsteadOfClose =
        ini.ReadBool(SPosition, QStringLiteral("MinimizeInsteadOfClose"), FMinimizeInsteadOfClose);
    FColumnWidths = ini.ReadString(SColumns, QStringLiteral("VisibleWidth"), FColumnWidths);

    {
        // The size is clamped to INT_MAX because ReadInteger takes and returns int.
        const int current = static_cast<int>(std::min<std::size_t>(TimeGraphIntervals.size(), INT_MAX));
        const int count = ini.ReadInteger(STimeGraphIntervals, QStringLiteral("Count"), current);
        // A negative count raises the error after the earlier keys were already read into the
        // fields; the keys after it are left unread.
        if (count < 0)
            throw ESettingsRangeError(QStringLiteral("Time graph interval count %1 is out of range").arg(count));
        // The count sizes an array: a file cannot ask for more than the cap.
        TimeGraphIntervals.resize(static_cast<std::size_t>(std::min(count, std::max(current, MaxTimeGraphIntervals))),
                                  0);
        // Keys are numbered from 1 ("Interval1" for index 0). Each entry defaults to its current
        // value, and entries added by growing the array default to 0; with 11 intervals and Count
        // 5 the array shrinks to 5 and only Interval1..Interval5 are read.
        for (std::size_t i = 0; i < TimeGraphIntervals.size(); ++i) {
            TimeGraphIntervals[i] =
                ini.ReadInteger(STimeGraphIntervals, QStringLiteral("Interval%1").arg(i + 1), TimeGraphIntervals[i]);
        }
    }

    FShowRouteChangeIndicator = ini.ReadBool(SRouteChanges, QStringLiteral("ShowIndicator"), FShowRouteChangeIndicator);
    FShowRoundTripRow = ini.ReadBool(SGraph, QStringLiteral("ShowRoundTripRow"), FShowRoundTripRow);
    FShowSettingNameInDescription =
        ini.ReadBool(SGraph, QStringLiteral("ShowSettingsNameInDescription"), FShowSettingNameInDescription);
    FAutoSaveWorkspace = ini.ReadBool(SWorkspace, QStringLiteral("AutoSave"), FAutoSaveWorkspace);
    FAutoSaveWorkspaceInterval =
        ini.ReadInteger(SWorkspace, QStringLiteral("AutoSaveInterval"), FAutoSaveWorkspaceInterval);
    FSaveandLoadWorkspaceOnStopStart =
        ini.ReadBool(SWorkspace, QStringLiteral("LoadOnStartup"), FSaveandLoadWorkspaceOnStopStart);
    FSaveDataWithWorkspace = ini.ReadBool(SWorkspace, QStringLiteral("SaveDataWithWorkspace"), FSaveDataWithWorkspace);
}

// Writes are grouped by section in a different order from LoadSettings; AddlWhoIsServers and the
// time graph intervals are not written here.
void TGlobalData::SaveSettings(TIniFile &ini)
{
    // Encrypt first: a failure must not leave a half-written file behind.
    const QString proxyPassword = StoredPassword(FProxyPassword, LSealedProxyPassword);
    const QString smtpPassword = StoredPassword(FSMTPPassword, LSealedSMTPPassword);

    ini.WriteString(SColumns, QStringLiteral("VisibleWidth"), FColumnWidths);
    {
        // An absent version reads as empty, which compares below any non-empty version, so the
        // first save stamps it; equal texts are left unwritten.
        const QString installed = ini.ReadString(SVersion, QStringLiteral("InstalledVersion"), QString());
        // Ordinal comparison of the texts: a newer program stamps its version.
        if (QString::compare(installed, FVersionNumber, Qt::CaseSensitive) < 0)
            ini.WriteString(SVersion, QStringLiteral("InstalledVersion"), FVersionNumber);
    }
    ini.WriteBool(SRouteChanges, QStringLiteral("ShowIndicator"), FShowRouteChangeIndicator);
    ini.WriteBool(SPosition, QStringLiteral("MinimizeInsteadOfClose"), FMinimizeInsteadOfClose);

    ini.WriteBool(SInternet, QStringLiteral("CheckForUpdates"), FCheckForUpdates);
    ini.WriteString(SInternet, QStringLiteral("ProxyServer"), FProxyServer);
    ini.WriteInteger(SInternet, QStringLiteral("ProxyPort"), FProxyPort);
    ini.WriteString(SInternet, QStringLiteral("ProxyUsername"), FProxyUsername);
    // The password value was prepared before any write, so this writes the kept sealed text or the
    // fresh encryption.
    ini.WriteString(SInternet, QStringLiteral("ProxyPassword"), proxyPassword);

    ini.WriteString(SEMail, QStringLiteral("ReturnAddress"), FReturnAddress);
    ini.WriteString(SEMail, QStringLiteral("SMTPServer"), FSMTPServer);
    ini.WriteBool(SEMail, QStringLiteral("AuthenticateSMTP"), FSMTPAuth);
    ini.WriteString(SEMail, QStringLiteral("SMTPUsername"), FSMTPUsername);
    ini.WriteInteger(SEMail, QStringLiteral("SMTPPort"), FSMTPPort);
    ini.WriteString(SEMail, QStringLiteral("SMTPPassword"), smtpPassword);
    ini.WriteBool(SEmail, QStringLiteral("UseSTARTTLSIfAvailable"), FUseSTARTTLSIfAvailable);

    ini.WriteString(SInternet, QStringLiteral("StandardWhoisHost"), FDNSWhoIsServer);
    ini.WriteString(SInternet, QStringLiteral("BlockIPWhoisHost"), FBlockIPWhoisServer);

    ini.WriteBool(SSummary, QStringLiteral("AutoShowFinalDestination"), FAutoShowFinalDestinationOnSummary);
    ini.WriteBool(SSummary, QStringLiteral("AutoShowTimeGraphs"), FAutoShowTimeGraphsOnSummary);
    ini.WriteBool(SGraph, QStringLiteral("ShowRoundTripRow"), FShowRoundTripRow);
    ini.WriteBool(SGraph, QStringLiteral("ShowSettingsNameInDescription"), FShowSettingNameInDescription);
    ini.WriteBool(SWorkspace, QStringLiteral("AutoSave"), FAutoSaveWorkspace);
    ini.WriteInteger(SWorkspace, QStringLiteral("AutoSaveInterval"), FAutoSaveWorkspaceInterval);
    ini.WriteBool(SWorkspace, QStringLiteral("LoadOnStartup"), FSaveandLoadWorkspaceOnStopStart);
    ini.WriteBool(SWorkspace, QStringLiteral("SaveDataWithWorkspace"), FSaveDataWithWorkspace);
    // The additional settings of the "Global" section go last, matching the first step of
    // LoadSettings.
    WriteAdditionalSettings(ini, SGlobal);
}
