// The settings writers go through the one file-replace helper: the INI save
// writes into a FIFO instead of replacing it, and the secret key file is
// created private whatever the umask, never replacing what holds its name.

#include "IniFile.h"
#include "SecretBox.h"

#include "SettingsTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Collects the entries in folder whose names start with DCTMP, hidden and system ones included, so
// each test can check that a replace left no such file behind.
QStringList Leftovers(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("DCTMP*")}, QDir::Files | QDir::Hidden | QDir::System);
}

TEST(IniFileReplace, SaveOntoAFifoWritesIntoIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("settings.ini"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QByteArray received;
    // Opening a FIFO for reading blocks until a writer opens it, so the reader runs on its own
    // thread while the save below writes; it reads until end of file, which comes when the writer
    // closes its end.
    std::thread reader([&] {
        const int handle = ::open(QFile::encodeName(fifo).constData(), O_RDONLY);
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(handle, buffer, sizeof(buffer))) > 0)
            received.append(buffer, got);
        ::close(handle);
    });
    TIniFile ini;
    ini.SetFileName(fifo);
    ini.WriteString(QStringLiteral("S"), QStringLiteral("Key"), QStringLiteral("value"));
    EXPECT_NO_THROW(ini.UpdateFile());
    // Joined only after UpdateFile returns, since the reader stops only once the writer side is
    // closed.
    reader.join();
    EXPECT_EQ(received, ini.Content());
    struct stat info
    {
    };
    // lstat looks at the name itself, so a FIFO still here shows the save wrote through it instead
    // of renaming a new regular file over it.
    ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_TRUE(Leftovers(dir.path()).isEmpty());
}

using SecretKeyReplace = SecretKeyFixture;

TEST_F(SecretKeyReplace, ANewKeyFileIsPrivateWhateverTheUmaskAndNothingIsLeftBehind)
{
    // With a umask of 0 a loosely created file would keep its loose mode, so the 0600 check below
    // shows the mode is set explicitly; the old mask is put back at once for the other tests.
    const mode_t old = ::umask(0);
    const QString stored = TSecretBox::Encrypt(QStringLiteral("secret"));
    ::umask(old);
    EXPECT_EQ(TSecretBox::Decrypt(stored), QStringLiteral("secret"));
    struct stat info
    {
    };
    ASSERT_EQ(::lstat(QFile::encodeName(KeyFile()).constData(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // Masking with 07777 keeps the setuid, setgid and sticky bits as well, so all of them must be
    // clear besides the mode being owner read and write.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(Leftovers(QFileInfo(KeyFile()).absolutePath()).isEmpty());
}

TEST_F(SecretKeyReplace, ALinkInPlaceOfTheKeyFileIsNeitherFollowedNorReplaced)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(KeyFile()).absolutePath()));
    const QString elsewhere = KeyFolder.filePath(QStringLiteral("elsewhere.key"));
    // A dangling link whose target does not exist stands where the key file goes.
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(KeyFile()).constData()), 0);
    EXPECT_THROW(TSecretBox::Encrypt(QStringLiteral("secret")), ESecretKeyError);
    struct stat info
    {
    };
    ASSERT_EQ(::lstat(QFile::encodeName(KeyFile()).constData(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    // The target still not existing shows the link was not followed to create it.
    EXPECT_FALSE(QFileInfo::exists(elsewhere));
    EXPECT_TRUE(Leftovers(QFileInfo(KeyFile()).absolutePath()).isEmpty());
}

} // namespace
