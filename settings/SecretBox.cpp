/*
 * Seals and opens secrets with libsodium's secretbox under a per-user key kept in its own file.
 * Encrypt finds the key file name and reads the key through ReadKey. When the key is missing it
 * creates one with CreateKey and reads it again, then seals the UTF-8 text behind a random nonce
 * and returns Prefix plus Base64. Decrypt checks the prefix and the Base64 body before it touches
 * the key file, and it never creates a key. The key file override is shared state guarded by
 * GKeyFileMutex, and each key copy lives in a TKeyHolder so it is wiped when the call ends, also
 * on a throw.
 */
#include "SecretBox.h"

#include "FileReplace.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using TKey = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Guards GKeyFileName, which SetKeyFileName writes and KeyFileName reads, possibly from different
// threads.
std::mutex GKeyFileMutex;
// Override set by SetKeyFileName; while it is empty, the environment and the configuration folder
// decide the name.
QString GKeyFileName;

// Wipes the key when it goes out of scope.
struct TKeyHolder
{
    TKey Key{};
    // sodium_memzero is used rather than a plain memset so the wipe is not dropped as a dead
    // store; it runs on every exit from the scope, exceptions included.
    ~TKeyHolder() { sodium_memzero(Key.data(), Key.size()); }
};

// The function-local static runs sodium_init once per process and later calls reuse its result, so
// a failed start raises on every call, not only the first.
void EnsureSodium()
{
    static const int result = sodium_init();
    if (result < 0)
        throw ESecretKeyError(QStringLiteral("The encryption library could not be initialised"));
}

// Turns an errno value into the system's message text for the problem strings.
QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Missing is the only result that Encrypt answers by creating a key; Bad always comes with a
// reason in `problem`.
enum class TKeyRead { Ok, Missing, Bad };

// Reads the key file; it must be a regular file of the current user with no
// access for group or others and exactly the key's size.
TKeyRead ReadKey(const QByteArray &fileName, TKey &key, QString &problem)
{
    // O_NOFOLLOW refuses a symbolic link at the final name, and O_NONBLOCK keeps open from waiting
    // on a FIFO placed there; the file type itself is checked after opening.
    int fd = ::open(fileName.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Only an absent file counts as Missing; any other open error, such as permission denied,
        // is Bad, so Encrypt does not try to create a key over an unreadable one.
        if (errno == ENOENT)
            return TKeyRead::Missing;
        problem = ErrorText(errno);
        return TKeyRead::Bad;
    }
    struct stat st
    {
    };
    // Starts as Bad so each failed check below only has to set its reason.
    TKeyRead result = TKeyRead::Bad;
    // The checks run on the open descriptor, so they describe the same file that is then read.
    if (::fstat(fd, &st) != 0) {
        problem = ErrorText(errno);
    } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        problem = QStringLiteral("not a regular file of the current user");
    } else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        problem = QStringLiteral("it is accessible to other users");
    } else if (st.st_size != static_cast<off_t>(key.size())) {
        problem = QStringLiteral("wrong size");
    } else {
        size_t done = 0;
        // Loops because read may return fewer bytes than asked; EINTR retries, while end of file
        // or any other error stops with `done` short of the key size.
        while (done < key.size()) {
            ssize_t n = ::read(fd, key.data() + done, key.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        if (done == key.size())
            result = TKeyRead::Ok;
        else
            problem = QStringLiteral("short read");
    }
    ::close(fd);
    return result;
}

// Creates a new key file atomically: the key is written to a private
// temporary file that is then linked to the final name (TFileReplacer,
// create-only), so a concurrent creator either wins completely or finds our
// complete file, and an existing file is never replaced.
bool CreateKey(const QString &fileName, QString &problem)
{
    // A missing folder chain is created, and then only its last folder is narrowed to owner-only
    // access; an existing folder keeps its mode.
    const QString folder = QFileInfo(fileName).absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder)) {
            problem = QStringLiteral("cannot create folder \"%1\"").arg(folder);
            return false;
        }
        ::chmod(QFile::encodeName(folder).constData(), S_IRWXU);
    }
    // Random key bytes from libsodium, wiped when `holder` leaves scope whether or not the write
    // succeeds.
    TKeyHolder holder;
    randombytes_buf(holder.Key.data(), holder.Key.size());
    // Mode 0600 for the new file, and CreateOnly so an existing key file is never replaced.
    TFileReplaceOptions options;
    options.NewFileMode = S_IRUSR | S_IWUSR;
    options.CreateOnly = true;
    try {
        // A name taken meanwhile is another creator's complete key: not an error.
        ReplaceFileContent(fileName,
                           QByteArray::fromRawData(reinterpret_cast<const char *>(holder.Key.data()),
                                                   static_cast<qsizetype>(holder.Key.size())),
                           options);
    } catch (const EFileReplaceError &e) {
        // The caller wraps this reason in ESecretKeyError together with the file name.
        problem = e.Message();
        return false;
    }
    return true;
}

} // namespace

// Order of choice: the SetKeyFileName override, then TV_SECRET_KEY_FILE, then the configuration
// folder; the lock covers only the shared override, and the environment reads run outside it.
QString TSecretBox::KeyFileName()
{
    {
        std::lock_guard lock(GKeyFileMutex);
        if (!GKeyFileName.isEmpty())
            return GKeyFileName;
    }
    const QString fromEnvironment = qEnvironmentVariable("TV_SECRET_KEY_FILE");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored in favour of Qt's generic configuration location, and
    // ~/.config under the home folder is used when that is empty too.
    if (folder.isEmpty() || QDir::isRelativePath(folder))
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/.config");
    return QDir(folder).filePath(QStringLiteral("Trevalon/secret.key"));
}

void TSecretBox::SetKeyFileName(const QString &fileName)
{
    std::lock_guard lock(GKeyFileMutex);
    GKeyFileName = fileName;
}

QString TSecretBox::Encrypt(const QString &plain)
{
    // An empty secret needs no key: it is stored as empty text, and Decrypt also gives empty text
    // for it.
    if (plain.isEmpty())
        return QString();
    EnsureSodium();
    const QString fileName = KeyFileName();
    const QByteArray encoded = QFile::encodeName(fileName);
    TKeyHolder holder;
    QString problem;
    // A newly created key is read back from disk rather than taken from CreateKey, so when another
    // process won the creation race, the key in use is the one on disk.
    TKeyRead read = ReadKey(encoded, holder.Key, problem);
    if (read == TKeyRead::Missing) {
        if (!CreateKey(fileName, problem))
            throw ESecretKeyError(
                QStringLiteral("Cannot create the secret key file \"%1\": %2").arg(fileName, problem));
        read = ReadKey(encoded, holder.Key, problem);
    }
    // Any other state, including a failed re-read, raises, so a secret is never stored unsealed.
    if (read != TKeyRead::Ok)
        throw ESecretKeyError(QStringLiteral("Cannot use the secret key file \"%1\": %2").arg(fileName, problem));

    QByteArray message = plain.toUtf8();
    // Layout is the nonce followed by the MAC and ciphertext that crypto_secretbox_easy writes; a
    // 5-byte message gives 24 + 16 + 5 = 45 bytes, which is 60 Base64 characters.
    QByteArray sealed(static_cast<qsizetype>(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + message.size(),
                      '\0');
    auto *out = reinterpret_cast<unsigned char *>(sealed.data());
    // A fresh random nonce on every call, so sealing the same secret twice gives two different
    // stored texts.
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char *>(message.constData()),
                          static_cast<unsigned long long>(message.size()), out, holder.Key.data());
    // Wipes the UTF-8 copy of the plain text made above; the QString passed in belongs to the
    // caller.
    sodium_memzero(message.data(), static_cast<size_t>(message.size()));
    return Prefix + QString::fromLatin1(sealed.toBase64());
}

QString TSecretBox::Decrypt(const QString &stored)
{
    QString problem;
    return Decrypt(stored, problem);
}

QString TSecretBox::Decrypt(const QString &stored, QString &problem)
{
    problem.clear();
    // Text without Prefix is taken as not sealed: it gives an empty result and leaves `problem`
    // empty.
    if (stored.isEmpty() || !stored.startsWith(Prefix))
        return QString();
    // This overload reports failures through `problem` instead of raising, so a library start
    // failure is caught here.
    try {
        EnsureSodium();
    } catch (const ESecretKeyError &error) {
        problem = error.Message();
        return QString();
    }
    const QString body = stored.mid(Prefix.size());
    const QString damaged = QStringLiteral("the sealed text is damaged");
    // toLatin1 would alter a character above 127, so such a character is reported as damage before
    // decoding.
    for (QChar c : body) {
        if (c.unicode() > 127) {
            problem = damaged;
            return QString();
        }
    }
    // AbortOnBase64DecodingErrors makes any invalid character fail the decode instead of being
    // skipped.
    auto decoded = QByteArray::fromBase64Encoding(body.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        problem = damaged;
        return QString();
    }
    const QByteArray &sealed = decoded.decoded;
    const qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // A body shorter than nonce plus MAC, 24 + 16 = 40 bytes, cannot hold a sealed message, not
    // even an empty one.
    if (sealed.size() < overhead) {
        problem = damaged;
        return QString();
    }

    // Parsing comes before reading the key, so damaged text is reported without touching the key
    // file; a missing key is reported here, never created.
    TKeyHolder holder;
    const QString keyFile = KeyFileName();
    QString keyProblem;
    const TKeyRead read = ReadKey(QFile::encodeName(keyFile), holder.Key, keyProblem);
    if (read != TKeyRead::Ok) {
        problem = read == TKeyRead::Missing
                      ? QStringLiteral("the secret key file \"%1\" is missing").arg(keyFile)
                      : QStringLiteral("the secret key file \"%1\" cannot be used: %2").arg(keyFile, keyProblem);
        return QString();
    }
    const auto *in = reinterpret_cast<const unsigned char *>(sealed.constData());
    QByteArray message(sealed.size() - overhead, '\0');
    // Opens everything after the nonce; a non-zero result means the MAC did not verify, which
    // covers both a different key and altered bytes.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(message.data()), in + crypto_secretbox_NONCEBYTES,
                                   static_cast<unsigned long long>(sealed.size() - crypto_secretbox_NONCEBYTES), in,
                                   holder.Key.data())
        != 0) {
        problem = QStringLiteral("it was sealed with another key or altered");
        return QString();
    }
    // The decrypted bytes are wiped once converted; from here only the returned QString holds the
    // secret.
    QString result = QString::fromUtf8(message);
    sodium_memzero(message.data(), static_cast<size_t>(message.size()));
    return result;
}
