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
// default (what a new object saves), the stored text of the value that `set`
// gives, and whether an object holds that value.
template <class TSettings>
struct TKeyCase
{
    const char *key;
    const char *byDefault;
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

// Saves `settings` into `section` and expects there every key of the cases
// but `skipped`, with its default text.
template <class TSettings>
void ExpectSavesTheDefaults(TSettings &settings, const std::vector<TKeyCase<TSettings>> &cases, const QString &section,
                            const QStringList &skipped = {})
{
    TIniFile ini;
    settings.SaveSettings(ini, section);
    for (const TKeyCase<TSettings> &c : cases) {
        if (!skipped.contains(QLatin1String(c.key))) {
            EXPECT_EQ(ini.ReadString(section, c.key, "<absent>"), c.byDefault) << c.key;
        }
    }
}

// The settings file of the default column, every key in `section`.
template <class TSettings>
TIniFile DefaultsAsIni(const std::vector<TKeyCase<TSettings>> &cases, const QByteArray &section)
{
    QByteArray text = "[" + section + "]\n";
    for (const TKeyCase<TSettings> &c : cases)
        text += QByteArray(c.key) + "=" + c.byDefault + "\n";
    return IniFromText(text);
}

// Sets every key of the cases to another value, then loads the default column
// over it: every key reads as its default again and saves as such.
template <class TSettings>
void ExpectTheDefaultsLoadBack(TSettings &settings, const std::vector<TKeyCase<TSettings>> &cases,
                               const QByteArray &section)
{
    for (const TKeyCase<TSettings> &c : cases)
        c.set(settings);
    settings.LoadSettings(DefaultsAsIni(cases, section), QString::fromLatin1(section));
    for (const TKeyCase<TSettings> &c : cases)
        EXPECT_FALSE(c.is(settings)) << c.key;
    ExpectSavesTheDefaults(settings, cases, QString::fromLatin1(section));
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
