#pragma once

#include "Component.h"
#include "Exceptions.h"

#include <QString>
#include <QStringList>

#include <mutex>

class TIniFile;

// Raised when a settings file holds a value that the model cannot take (a
// negative count).
TV_DECLARE_EXCEPTION(ESettingsRangeError, Exception);

// Base of the engine, display and global settings objects: a free list of
// extra "name=value" settings stored as comma text under "AdditionalSettings",
// and the lock that guards data the subclasses compute lazily.
//
// Each concrete constructor calls its own Initialize(), so a new object holds
// its defaults. Owner() is informational (the object that created this one);
// it is not an owning link and is cleared when the owner is destroyed.
class TSettingsBase : public TComponent
{
public:
    explicit TSettingsBase(TComponent *owner = nullptr);
    ~TSettingsBase() override;

    // Sets every field to its default.
    virtual void Initialize() {}

    TComponent *Owner() const noexcept { return FOwner; }

    // The value of the first entry whose name equals `name` (any letter
    // case), or an empty string.
    QString GetAdditionalSettings(const QString &name) const;
    // A non-empty value replaces the entry of that name (or appends
    // "name=value"); an empty value deletes the entry.
    void SetAdditionalSettings(const QString &name, const QString &value);

    // The extra settings, one "name=value" entry each.
    const QStringList &AdditionalSettings() const noexcept { return LAdditionalSettings; }
    void SetAdditionalSettingsList(const QStringList &entries) { LAdditionalSettings = entries; }

protected:
    // Replaces the list with the comma text of key "AdditionalSettings"
    // (default: the list's current comma text).
    void ReadAdditionalSettings(const TIniFile &iniFile, const QString &section);
    // Drops entries with an empty value, keeps a lone entry recognisable as a
    // list by adding an empty one, and writes the comma text.
    void WriteAdditionalSettings(TIniFile &iniFile, const QString &section);

    void Notification(TComponent *component, TOperation operation) override;

    QStringList LAdditionalSettings;
    mutable std::mutex LCritical;

private:
    int IndexOfName(const QString &name) const;

    TComponent *FOwner = nullptr;
};
