/*
 * Holds one configuration's name and description and owns its engine and display objects. The
 * setters and the destructor keep those objects' back links in step with ownership. The owner and
 * the global data are tracked through free notifications, and Notification nulls their pointers
 * when they are removed. LoadSettings and SaveSettings store the description as Base64 of its
 * UTF-8 bytes.
 */
#include "ConfigSettings.h"

#include "EngineSettings.h"
#include "GlobalData.h"
#include "GraphData.h"
#include "IniFile.h"

#include <QStringDecoder>

TConfigSettings::TConfigSettings(TComponent *owner) : FOwner(owner)
{
    // The owner is asked to send a notice when it goes, so that Notification can clear FOwner.
    if (FOwner)
        FreeNotification(FOwner);
}

TConfigSettings::~TConfigSettings()
{
    SendFreeNotices();
    // Watchers of the owned objects must not reach this dying configuration.
    if (FEngineData)
        FEngineData->SetConfigSettings(nullptr);
    if (FDisplayData)
        FDisplayData->SetConfigSettings(nullptr);
    FEngineData.reset();
    FDisplayData.reset();
}

void TConfigSettings::Initialize()
{
    FName.clear();
    FDescription.clear();
}

void TConfigSettings::Notification(TComponent *component, TOperation operation)
{
    TComponent::Notification(component, operation);
    // Only removal notices matter here.
    if (operation != TOperation::opRemove)
        return;
    if (component == FGlobalData)
        FGlobalData = nullptr;
    // The two checks are independent, so an object that is both owner and global data clears both
    // pointers.
    if (component == FOwner)
        FOwner = nullptr;
}

std::unique_ptr<TEngineSettings> TConfigSettings::SetEngineData(std::unique_ptr<TEngineSettings> value)
{
    // The back link of the outgoing object is cleared before it is handed back, so the returned
    // object no longer points to this configuration.
    if (FEngineData)
        FEngineData->SetConfigSettings(nullptr);
    std::unique_ptr<TEngineSettings> previous = std::move(FEngineData);
    FEngineData = std::move(value);
    if (FEngineData)
        FEngineData->SetConfigSettings(this);
    return previous;
}

std::unique_ptr<TGraphData> TConfigSettings::SetDisplayData(std::unique_ptr<TGraphData> value)
{
    if (FDisplayData)
        FDisplayData->SetConfigSettings(nullptr);
    std::unique_ptr<TGraphData> previous = std::move(FDisplayData);
    FDisplayData = std::move(value);
    if (FDisplayData)
        FDisplayData->SetConfigSettings(this);
    return previous;
}

void TConfigSettings::SetGlobalData(TGlobalData *value)
{
    if (value == FGlobalData)
        return;
    // When the global data is also the owner, the notice set up in the constructor is kept;
    // removing it would leave FOwner dangling once the owner is destroyed.
    if (FGlobalData && FGlobalData != FOwner)
        RemoveFreeNotification(FGlobalData);
    FGlobalData = value;
    if (FGlobalData)
        FreeNotification(FGlobalData);
}

void TConfigSettings::LoadSettings(const TIniFile &ini, const QString &section)
{
    // The name is always replaced, even when the description below is rejected.
    FName = ini.ReadString(section, QStringLiteral("Name"), QString());
    const QString text = ini.ReadString(section, QStringLiteral("Description"), QString());
    // Base64 is ASCII; anything else cannot be a stored description.
    for (QChar c : text) {
        if (c.unicode() > 127)
            return;
    }
    // A missing key gives empty text, which decodes to zero bytes with status Ok, so the
    // description is emptied.
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString description = decoder.decode(decoded.decoded);
    // With a stateless decoder, any invalid UTF-8 sequence sets the error and the description
    // stays as it was.
    if (decoder.hasError())
        return;
    FDescription = description;
}

void TConfigSettings::SaveSettings(TIniFile &ini, const QString &section)
{
    ini.WriteString(section, QStringLiteral("Name"), FName);
    // toBase64 adds no line breaks, so the value stays on one line.
    ini.WriteString(section, QStringLiteral("Description"), QString::fromLatin1(FDescription.toUtf8().toBase64()));
}
