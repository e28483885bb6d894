/*
 * Tests TSecretBox against a per-test key file: round trips with a fresh nonce, texts that cannot
 * be opened giving empty, key files with loose permissions or the wrong size being refused, and
 * the key file name falling back to environment variables without an override.
 */
#include "SecretBox.h"

#include "SettingsTestSupport.h"

#include <QFile>

#include <sys/stat.h>

namespace {

using SecretBox = SecretKeyFixture;

mode_t ModeOf(const QString &fileName)
{
    // Value-initialised, so a failed stat, reported by the expectation below, yields mode 0 rather
    // than indeterminate bits.
    struct stat st
    {
    };
    EXPECT_EQ(::stat(QFile::encodeName(fileName).constData(), &st), 0) << fileName.toStdString();
    // Keeps only the permission bits, so a regular file of mode 0100600 gives 0600.
    return st.st_mode & 0777;
}

} // namespace

TEST_F(SecretBox, RoundTripWithAPrivateKeyFile)
{
    // Mixes escaped UTF-8 bytes with a comma, an equals sign, blanks and quotes, so the stored
    // text must carry them through unchanged.
    const QString secret = QString::fromUtf8("p\xC3\xA4ss, w=rd \"1\"");
    const QString stored = TSecretBox::Encrypt(secret);
    EXPECT_TRUE(stored.startsWith(TSecretBox::Prefix));
    EXPECT_FALSE(stored.contains("rd"));
    EXPECT_FALSE(stored.contains('\n'));
    EXPECT_EQ(TSecretBox::Decrypt(stored), secret);
    // A fresh nonce each time: equal secrets do not give equal texts.
    EXPECT_NE(TSecretBox::Encrypt(secret), stored);

    // The first Encrypt created the key file: owner-only permissions and 32 bytes.
    EXPECT_EQ(ModeOf(KeyFile()), 0600u);
    EXPECT_EQ(QFileInfo(KeyFile()).size(), 32);
    EXPECT_TRUE(TSecretBox::Encrypt(QString()).isEmpty());
    EXPECT_TRUE(TSecretBox::Decrypt(QString()).isEmpty());
}

TEST_F(SecretBox, TextsThatCannotBeOpenedGiveEmpty)
{
    const QString stored = TSecretBox::Encrypt("secret");
    QString tampered = stored;
    // Swaps one character 40 places into the encoded part between A and B, so the text keeps its
    // form but its content is altered.
    const qsizetype at = TSecretBox::Prefix.size() + 40;
    tampered[at] = tampered[at] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    const QString cases[] = {
        tampered,
        stored.left(stored.size() - 4),
        TSecretBox::Prefix + "not base64 !!",
        TSecretBox::Prefix + "QUJD", // too short to hold a nonce
        TSecretBox::Prefix + QString::fromUtf8("\xC3\xA4"),
        "c2VjcmV0", // no prefix: not ours
        "secret",
    };
    for (const QString &text : cases)
        EXPECT_TRUE(TSecretBox::Decrypt(text).isEmpty()) << text.toStdString();

    // Another user's (or a lost) key cannot open it either.
    ASSERT_TRUE(QFile::remove(KeyFile()));
    EXPECT_TRUE(TSecretBox::Decrypt(stored).isEmpty());
    EXPECT_FALSE(QFile::exists(KeyFile())); // decrypting never creates a key
    TSecretBox::Encrypt("other");           // makes a new key
    EXPECT_TRUE(TSecretBox::Decrypt(stored).isEmpty());
}

TEST_F(SecretBox, KeyFileOpenToOthersIsRefused)
{
    const QString stored = TSecretBox::Encrypt("secret");
    // With the key readable by others, both directions refuse it: Encrypt throws and Decrypt gives
    // empty.
    ASSERT_EQ(::chmod(QFile::encodeName(KeyFile()).constData(), 0644), 0);
    EXPECT_THROW(TSecretBox::Encrypt("x"), ESecretKeyError);
    EXPECT_TRUE(TSecretBox::Decrypt(stored).isEmpty());

    // A key file of the wrong size is refused too.
    ASSERT_EQ(::chmod(QFile::encodeName(KeyFile()).constData(), 0600), 0);
    QFile file(KeyFile());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("x");
    file.close();
    EXPECT_THROW(TSecretBox::Encrypt("x"), ESecretKeyError);
}

TEST_F(SecretBox, KeyFileComesFromTheEnvironmentWithoutAnOverride)
{
    TSecretBox::SetKeyFileName(QString());
    const QString fromEnvironment = KeyFolder.filePath("env.key");
    qputenv("TV_SECRET_KEY_FILE", QFile::encodeName(fromEnvironment));
    EXPECT_EQ(TSecretBox::KeyFileName(), fromEnvironment);
    qunsetenv("TV_SECRET_KEY_FILE");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(KeyFolder.path()));
    EXPECT_EQ(TSecretBox::KeyFileName(), KeyFolder.filePath("Trevalon/secret.key"));
}
