/*
 * Keeps the list of extra name=value settings and the non-owning Owner link shared by the settings
 * objects. Lookups by name ignore letter case and skip entries without '='. The list goes to and
 * from the settings file as comma text under the AdditionalSettings key.
 */
#include "SettingsBase.h"

#include "CommaText.h"
#include "IniFile.h"

TSettingsBase::TSettingsBase(TComponent *owner) : FOwner(owner)
{
    // Registers for a free notice so Notification can clear FOwner when the owner is destroyed
    // first.
    if (FOwner)
        FreeNotification(FOwner);
}

TSettingsBase::~TSettingsBase()
{
    // Tells the components that registered with this one that it is going away, so they can drop
    // their links to it.
    SendFreeNotices();
}

void TSettingsBase::Notification(TComponent *component, TOperation operation)
{
    TComponent::Notification(component, operation);
    if (operation == TOperation::opRemove && component == FOwner)
        FOwner = nullptr;
}

int TSettingsBase::IndexOfName(const QString &name) const
{
    for (qsizetype i = 0; i < LAdditionalSettings.size(); ++i) {
        const QString &entry = LAdditionalSettings[i];
        // An entry without '=' is never matched, so it can be neither read nor replaced by name.
        if (entry.contains(QLatin1Char('=')) && EntryName(entry).compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

QString TSettingsBase::GetAdditionalSettings(const QString &name) const
{
    const int i = IndexOfName(name);
    return i < 0 ? QString() : EntryValue(LAdditionalSettings[i]);
}

void TSettingsBase::SetAdditionalSettings(const QString &name, const QString &value)
{
    const int i = IndexOfName(name);
    // An empty value removes only the first matching entry, the one IndexOfName found.
    if (value.isEmpty()) {
        if (i >= 0)
            LAdditionalSettings.removeAt(i);
        return;
    }
    const QString entry = name + QLatin1Char('=') + value;
    if (i >= 0)
        LAdditionalSettings[i] = entry;
    else
        LAdditionalSettings.append(entry);
}

void TSettingsBase::ReadAdditionalSettings(const TIniFile &iniFile, const QString &section)
{
    LAdditionalSettings = FromCommaText(
        iniFile.ReadString(section, QStringLiteral("AdditionalSettings"), ToCommaText(LAdditionalSettings)));
}

void TSettingsBase::WriteAdditionalSettings(TIniFile &iniFile, const QString &section)
{
    // Walks backwards so that removeAt does not shift entries that are still to be checked.
    for (qsizetype i = LAdditionalSettings.size() - 1; i >= 0; --i) {
        if (EntryValue(LAdditionalSettings[i]).isEmpty())
            LAdditionalSettings.removeAt(i);
    }
    // A lone entry gets an empty companion, so {"A=1"} is written as "A=1,", the form ToCommaText
    // gives for a two-entry list; the list itself keeps that extra entry.
    if (LAdditionalSettings.size() == 1)
        LAdditionalSettings.append(QString());
    iniFile.WriteString(section, QStringLiteral("AdditionalSettings"), ToCommaText(LAdditionalSettings));
}
