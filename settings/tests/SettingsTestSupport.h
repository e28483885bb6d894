#pragma once

#include "IniFile.h"
#include "SecretBox.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// A settings file in memory, made from its text.
inline TIniFile IniFromText(const QByteArray &text)
{
    TIniFile ini;
    ini.SetContent(text);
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
