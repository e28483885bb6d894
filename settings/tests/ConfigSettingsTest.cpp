/*
 * Checks that TConfigSettings owns its engine and display objects and gives them back links to
 * itself and to the global data. It also checks what happens when owned or linked objects die, and
 * that name and description survive a save and load. TWatcher records removal notices, so the
 * tests can count which components were destroyed.
 */
#include "ConfigSettings.h"

#include "EngineSettings.h"
#include "GlobalData.h"
#include "GraphData.h"
#include "SettingsTestSupport.h"

#include <memory>

namespace {

// Records which watched components died.
class TWatcher : public TComponent
{
public:
    // Sends its own free notices, so objects it watches drop their links to it before it is gone.
    ~TWatcher() override { SendFreeNotices(); }
    std::vector<TComponent *> Died;

protected:
    void Notification(TComponent *component, TOperation operation) override
    {
        // Only removal notices are recorded; the tests count them to see which objects died.
        if (operation == TOperation::opRemove)
            Died.push_back(component);
    }
};

} // namespace

TEST(ConfigSettings, BackLinksFollowTheOwnedObjects)
{
    TGlobalData global;
    TConfigSettings config;
    config.SetGlobalData(&global);
    EXPECT_EQ(config.EngineData(), nullptr);

    auto first = std::make_unique<TEngineSettings>();
    TEngineSettings *firstPtr = first.get();
    // SetEngineData returns the object it held before; on the first call that is null.
    EXPECT_EQ(config.SetEngineData(std::move(first)), nullptr);
    EXPECT_EQ(firstPtr->ConfigSettings(), &config);
    EXPECT_EQ(firstPtr->GlobalData(), &global);

    auto display = std::make_unique<TGraphData>();
    TGraphData *displayPtr = display.get();
    config.SetDisplayData(std::move(display));
    EXPECT_EQ(displayPtr->ConfigSettings(), &config);
    EXPECT_EQ(displayPtr->GlobalData(), &global);

    // Replacing gives the first object back alive and unlinked.
    std::unique_ptr<TEngineSettings> released = config.SetEngineData(std::make_unique<TEngineSettings>());
    ASSERT_EQ(released.get(), firstPtr);
    EXPECT_EQ(released->ConfigSettings(), nullptr);
    EXPECT_EQ(released->GlobalData(), nullptr);
    EXPECT_EQ(config.EngineData()->ConfigSettings(), &config);

    // Passing null releases the display object and leaves none set.
    std::unique_ptr<TGraphData> releasedDisplay = config.SetDisplayData(nullptr);
    EXPECT_EQ(releasedDisplay.get(), displayPtr);
    EXPECT_EQ(releasedDisplay->GlobalData(), nullptr);
    EXPECT_EQ(config.DisplayData(), nullptr);
}

TEST(ConfigSettings, DestroyingFreesOwnedObjectsButNotGlobalData)
{
    TWatcher watcher;
    auto global = std::make_unique<TGlobalData>();
    {
        TConfigSettings config;
        config.SetGlobalData(global.get());
        config.SetEngineData(std::make_unique<TEngineSettings>());
        config.SetDisplayData(std::make_unique<TGraphData>());
        watcher.FreeNotification(config.EngineData());
        watcher.FreeNotification(config.DisplayData());
        watcher.FreeNotification(global.get());
    }
    // Two notices: the engine and display objects died with config, while the global data, which
    // config only links to, lived on.
    EXPECT_EQ(watcher.Died.size(), 2u);

    // The global data dying first leaves no dangling reference behind.
    TConfigSettings config;
    config.SetEngineData(std::make_unique<TEngineSettings>());
    config.SetGlobalData(global.get());
    // Freeing the global data clears config's link and the link in its engine object, and gives
    // the third notice.
    global.reset();
    EXPECT_EQ(config.GlobalData(), nullptr);
    EXPECT_EQ(config.EngineData()->GlobalData(), nullptr);
    EXPECT_EQ(watcher.Died.size(), 3u);
}

TEST(ConfigSettings, OwnerRules)
{
    TComponent owner;
    TConfigSettings config(&owner);
    TGlobalData global(&owner);
    // Both keep the owner they were given; EngineSettingsTest shows that the engine settings
    // ignore theirs.
    EXPECT_EQ(config.Owner(), &owner);
    EXPECT_EQ(global.Owner(), &owner);
}

TEST(ConfigSettings, NameAndDescriptionRoundTrip)
{
    TConfigSettings config;
    config.SetName("Office link");
    const QString description = QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                                                  "e \xE2\x86\x92 Z\xC3\xBCrich\nsecond line");
    config.SetDescription(description);
    TIniFile ini;
    config.SaveSettings(ini, "Config1");
    // Keys come in save order, Name before Description, with nothing else in the section.
    EXPECT_EQ(ini.Keys("Config1"), QStringList({"Name", "Description"}));
    EXPECT_EQ(ini.ReadString("Config1", "Name", ""), "Office link");
    const QString stored = ini.ReadString("Config1", "Description", "");
    // The description is stored as Base64 of its UTF-8, so a line break and non-ASCII text stay on
    // one line, and the raw UTF-8 must not appear in the file.
    EXPECT_EQ(stored, QString::fromLatin1(description.toUtf8().toBase64()));
    EXPECT_FALSE(ini.Content().contains("Z\xC3\xBCrich"));

    TConfigSettings loaded;
    // The section is asked for in a different letter case than it was saved under.
    loaded.LoadSettings(IniFromText(ini.Content()), "config1");
    EXPECT_EQ(loaded.Name(), "Office link");
    EXPECT_EQ(loaded.Description(), description);
}

TEST(ConfigSettings, LoadRules)
{
    struct Case
    {
        const char *lines;
        const char *name;
        const char *description;
    };
    // A missing key empties its field, while a description that is not Base64 or not UTF-8 leaves
    // the previous text in place.
    const Case cases[] = {
        {"Name=N\nDescription=SGVsbG8=", "N", "Hello"},
        {"Name=N\nDescription=SGVsbG8", "N", "Hello"}, // padding may be missing
        {"Description=SGVsbG8=", "", "Hello"},         // a missing name empties it
        {"Name=N", "N", ""},                           // a missing description empties it
        {"Name=N\nDescription=@@not base64@@", "N", "previous"},
        {"Name=N\nDescription=/w==", "N", "previous"}, // not UTF-8
        {"Name=N\nDescription=\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", "N", "previous"},
    };
    for (const Case &c : cases) {
        TConfigSettings config;
        config.SetName("old");
        config.SetDescription("previous");
        config.LoadSettings(IniFromText(QByteArray("[C]\n") + c.lines + "\n"), "C");
        EXPECT_EQ(config.Name(), QString::fromUtf8(c.name)) << c.lines;
        EXPECT_EQ(config.Description(), QString::fromUtf8(c.description)) << c.lines;
    }

    TConfigSettings config;
    config.SetName("x");
    config.SetDescription("y");
    // Initialize empties both fields.
    config.Initialize();
    EXPECT_TRUE(config.Name().isEmpty());
    EXPECT_TRUE(config.Description().isEmpty());
}
