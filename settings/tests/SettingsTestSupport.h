#pragma once

#include "IniFile.h"
#include "SecretBox.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

// A settings file in memory, made from its text.
inline TIniFile IniFromText(const QByteArray &text)
{
    TIniFile ini;
    ini.SetContent(text);
    return ini;
}

// One key of a settings object in a table of cases: the stored text of the
// value that `set` gives, and whether an object holds that value.
template <class TSettings>
struct TKeyCase
{
    const char *key;
    const char *stored;
    std::function<void(TSettings &)> set;
    std::function<bool(const TSettings &)> is;
};

// Sets every case's value (each other than the default) on a fresh object,
// saves it into `section` and expects there every key, in the order of the
// cases, with its stored text. Returns the settings file.
template <class TSettings>
TIniFile ExpectSaveWritesEveryKeyInOrder(const std::vector<TKeyCase<TSettings>> &cases, const QString &section)
{
    TSettings settings;
    for (const TKeyCase<TSettings> &c : cases) {
        EXPECT_FALSE(c.is(settings)) << c.key << " must differ from the default";
        c.set(settings);
    }
    TIniFile ini;
    settings.SaveSettings(ini, section);
    QStringList order;
    for (const TKeyCase<TSettings> &c : cases) {
        order << c.key;
        EXPECT_EQ(ini.ReadString(section, c.key, "<absent>"), c.stored) << c.key;
    }
    EXPECT_EQ(ini.Keys(section), order);
    return ini;
}

// Gives each test its own secret key file in a temporary folder.
class SecretKeyFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KeyFolder.isValid());
        TSecretBox::SetKeyFileName(KeyFile());
    }
    void TearDown() override { TSecretBox::SetKeyFileName(QString()); }

    QString KeyFile() const { return KeyFolder.filePath(QStringLiteral("keys/secret.key")); }

    QTemporaryDir KeyFolder;
};
