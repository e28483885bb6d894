#pragma once

#include "Component.h"

#include <QString>

#include <memory>

class TEngineSettings;
class TGlobalData;
class TGraphData;
class TIniFile;

// One named configuration: its name and description, the engine and display
// settings it owns, and a reference to the application's global data.
//
// The engine and display objects point back to the configuration
// (ConfigSettings()) while it holds them. The global data is not owned; when
// it is destroyed first, GlobalData() becomes null.
class TConfigSettings : public TComponent
{
public:
    explicit TConfigSettings(TComponent *owner = nullptr);
    ~TConfigSettings() override;

    // Clears Name and Description (the constructor leaves them empty anyway).
    void Initialize();

    // "Name" and "Description" of `sectionName`, both with empty defaults: a
    // missing key empties the field. A description that is not valid Base64
    // of UTF-8 text leaves the description unchanged. The engine and display
    // objects are loaded by the caller with their own sections.
    void LoadSettings(const TIniFile &iniFile, const QString &sectionName);
    // "Name", then "Description" as one line of Base64 of its UTF-8 bytes.
    void SaveSettings(TIniFile &iniFile, const QString &sectionName);

    TComponent *Owner() const noexcept { return FOwner; }

    const QString &Description() const noexcept { return FDescription; }
    void SetDescription(const QString &value) { FDescription = value; }
    const QString &Name() const noexcept { return FName; }
    void SetName(const QString &value) { FName = value; }

    TEngineSettings *EngineData() const noexcept { return FEngineData.get(); }
    // Takes `value` (may be null) and gives back the previous object, which
    // is not freed here and has its back link cleared.
    std::unique_ptr<TEngineSettings> SetEngineData(std::unique_ptr<TEngineSettings> value);

    TGraphData *DisplayData() const noexcept { return FDisplayData.get(); }
    std::unique_ptr<TGraphData> SetDisplayData(std::unique_ptr<TGraphData> value);

    TGlobalData *GlobalData() const noexcept { return FGlobalData; }
    void SetGlobalData(TGlobalData *value);

protected:
    void Notification(TComponent *component, TOperation operation) override;

private:
    QString FDescription;
    QString FName;
    std::unique_ptr<TEngineSettings> FEngineData;
    TGlobalData *FGlobalData = nullptr;
    std::unique_ptr<TGraphData> FDisplayData;
    TComponent *FOwner = nullptr;
};
