#pragma once

#include "SettingsBase.h"
#include "TVUtils.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class TIniFile;

// Settings of the whole application (one object shared by every
// configuration): column widths, version stamp, proxy and mail servers, WHOIS
// servers, summary and window behaviour, route-change indicator, time-graph
// intervals and workspace handling. Stored in fixed sections.
//
// The two passwords are kept in the settings file only in encrypted form
// (TSecretBox): the key lives in a separate file of the user.
class TGlobalData : public TSettingsBase
{
public:
    static inline const QString DefaultDNSWhoIsServer = QStringLiteral("whois.internic.net");
    static inline const QString DefaultBlockIPWhoisServer = QStringLiteral("whois.arin.net");
    // Most time-graph intervals a settings file can ask for.
    static constexpr int MaxTimeGraphIntervals = 1000;

    explicit TGlobalData(TComponent *owner = nullptr);
    ~TGlobalData() override;

    void Initialize() override;

    // Reads the fixed sections. A negative interval count raises
    // ESettingsRangeError (the keys after it are not read); a count above
    // MaxTimeGraphIntervals reads that many. A password that cannot be
    // decrypted loads as empty; if it was sealed by TSecretBox, SaveSettings
    // writes its stored form back unchanged until the password is set, so a
    // missing or refused key file does not erase it.
    void LoadSettings(const TIniFile &iniFile);
    // What the last LoadSettings could not read as stored (a sealed password
    // that cannot be opened), one line each.
    const QStringList &LoadLog() const noexcept { return LLoadLog; }
    // Writes the fixed sections. Raises ESecretKeyError, before anything is
    // written, when a password cannot be encrypted.
    void SaveSettings(TIniFile &iniFile);

    const QString &ColumnWidths() const { return FColumnWidths; }
    void SetColumnWidths(const QString &value) { FColumnWidths = value; }
    const QString &VersionNumber() const { return FVersionNumber; }
    void SetVersionNumber(const QString &value) { FVersionNumber = value; }
    bool BetaVersion() const { return FBetaVersion; }
    void SetBetaVersion(bool value) { FBetaVersion = value; }
    const QString &ProgramName() const { return FProgramName; }
    void SetProgramName(const QString &value) { FProgramName = value; }
    const QString &ReturnAddress() const { return FReturnAddress; }
    void SetReturnAddress(const QString &value) { FReturnAddress = value; }
    const QString &SMTPServer() const { return FSMTPServer; }
    void SetSMTPServer(const QString &value) { FSMTPServer = value; }
    std::int32_t SMTPPort() const { return FSMTPPort; }
    void SetSMTPPort(std::int32_t value) { FSMTPPort = value; }
    bool SMTPAuth() const { return FSMTPAuth; }
    void SetSMTPAuth(bool value) { FSMTPAuth = value; }
    const QString &SMTPUsername() const { return FSMTPUsername; }
    void SetSMTPUsername(const QString &value) { FSMTPUsername = value; }
    const QString &SMTPPassword() const { return FSMTPPassword; }
    void SetSMTPPassword(const QString &value)
    {
        FSMTPPassword = value;
        LSealedSMTPPassword.clear();
    }
    bool CheckForUpdates() const { return FCheckForUpdates; }
    void SetCheckForUpdates(bool value) { FCheckForUpdates = value; }
    const QString &ProxyServer() const { return FProxyServer; }
    void SetProxyServer(const QString &value) { FProxyServer = value; }
    std::int32_t ProxyPort() const { return FProxyPort; }
    void SetProxyPort(std::int32_t value) { FProxyPort = value; }
    const QString &ProxyUsername() const { return FProxyUsername; }
    void SetProxyUsername(const QString &value) { FProxyUsername = value; }
    const QString &ProxyPassword() const { return FProxyPassword; }
    void SetProxyPassword(const QString &value)
    {
        FProxyPassword = value;
        LSealedProxyPassword.clear();
    }
    const QString &DNSWhoIsServer() const { return FDNSWhoIsServer; }
    void SetDNSWhoIsServer(const QString &value) { FDNSWhoIsServer = value; }
    const QString &BlockIPWhoisServer() const { return FBlockIPWhoisServer; }
    void SetBlockIPWhoisServer(const QString &value) { FBlockIPWhoisServer = value; }
    const QString &AddlWhoIsServers() const { return FAddlWhoIsServers; }
    void SetAddlWhoIsServers(const QString &value) { FAddlWhoIsServers = value; }
    const TWhoIsServers &WhoIsServers() const { return FWhoIsServers; }
    void SetWhoIsServers(const TWhoIsServers &value) { FWhoIsServers = value; }
    bool ShowRouteChangeIndicator() const { return FShowRouteChangeIndicator; }
    void SetShowRouteChangeIndicator(bool value) { FShowRouteChangeIndicator = value; }
    bool AutoShowFinalDestinationOnSummary() const { return FAutoShowFinalDestinationOnSummary; }
    void SetAutoShowFinalDestinationOnSummary(bool value) { FAutoShowFinalDestinationOnSummary = value; }
    bool AutoShowTimeGraphsOnSummary() const { return FAutoShowTimeGraphsOnSummary; }
    void SetAutoShowTimeGraphsOnSummary(bool value) { FAutoShowTimeGraphsOnSummary = value; }
    bool MinimizeInsteadOfClose() const { return FMinimizeInsteadOfClose; }
    void SetMinimizeInsteadOfClose(bool value) { FMinimizeInsteadOfClose = value; }
    bool ShowRoundTripRow() const { return FShowRoundTripRow; }
    void SetShowRoundTripRow(bool value) { FShowRoundTripRow = value; }
    bool ShowSettingNameInDescription() const { return FShowSettingNameInDescription; }
    void SetShowSettingNameInDescription(bool value) { FShowSettingNameInDescription = value; }
    bool UseSTARTTLSIfAvailable() const { return FUseSTARTTLSIfAvailable; }
    void SetUseSTARTTLSIfAvailable(bool value) { FUseSTARTTLSIfAvailable = value; }
    const QString &PointVersion() const { return FPointVersion; }
    void SetPointVersion(const QString &value) { FPointVersion = value; }
    // Build date as a day count.
    double BuildDate() const { return FBuildDate; }
    void SetBuildDate(double value) { FBuildDate = value; }
    bool AutoSaveWorkspace() const { return FAutoSaveWorkspace; }
    void SetAutoSaveWorkspace(bool value) { FAutoSaveWorkspace = value; }
    std::int32_t AutoSaveWorkspaceInterval() const { return FAutoSaveWorkspaceInterval; }
    void SetAutoSaveWorkspaceInterval(std::int32_t value) { FAutoSaveWorkspaceInterval = value; }
    bool SaveandLoadWorkspaceOnStopStart() const { return FSaveandLoadWorkspaceOnStopStart; }
    void SetSaveandLoadWorkspaceOnStopStart(bool value) { FSaveandLoadWorkspaceOnStopStart = value; }
    bool SaveDataWithWorkspace() const { return FSaveDataWithWorkspace; }
    void SetSaveDataWithWorkspace(bool value) { FSaveDataWithWorkspace = value; }

    // Time-graph spans in minutes.
    std::vector<std::int32_t> TimeGraphIntervals;

private:
    QString FColumnWidths;
    QString FVersionNumber;
    bool FBetaVersion;
    QString FProgramName;
    QString FReturnAddress;
    QString FSMTPServer;
    std::int32_t FSMTPPort;
    bool FSMTPAuth;
    QString FSMTPUsername;
    QString FSMTPPassword;
    bool FCheckForUpdates;
    QString FProxyServer;
    std::int32_t FProxyPort;
    QString FProxyUsername;
    QString FProxyPassword;
    QString FDNSWhoIsServer;
    QString FBlockIPWhoisServer;
    QString FAddlWhoIsServers;
    TWhoIsServers FWhoIsServers;
    bool FShowRouteChangeIndicator;
    bool FAutoShowFinalDestinationOnSummary;
    bool FAutoShowTimeGraphsOnSummary;
    bool FMinimizeInsteadOfClose;
    bool FShowRoundTripRow;
    bool FShowSettingNameInDescription;
    bool FUseSTARTTLSIfAvailable;
    QString FPointVersion;
    double FBuildDate;
    bool FAutoSaveWorkspace;
    std::int32_t FAutoSaveWorkspaceInterval;
    bool FSaveandLoadWorkspaceOnStopStart;
    bool FSaveDataWithWorkspace;

    // Sealed passwords read from the file that could not be opened at load
    // time; written back as they were until the password is set.
    QString LSealedSMTPPassword;
    QStringList LLoadLog;
    QString LSealedProxyPassword;
};
