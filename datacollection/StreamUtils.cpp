/*
 * Reads and writes the basic pieces of a save-file stream: exact byte reads, length-prefixed
 * strings and count checks, and sorts their failures into error kinds. Short reads go through
 * RaiseShortRead, which picks truncated or corrupt. ReadStreamBytes and ReadStreamString build on
 * ReadStreamBuffer, which builds on ReadStreamUpTo. SaveFileErrorKind classifies an error by its
 * class, and RaiseCorruptLike uses it so that an error wrapped in context keeps its truncated
 * kind.
 */
#include "StreamUtils.h"

#include "BytesToText.h"
#include "DataTypes.h"

#include <QtEndian>

namespace {

[[noreturn]] void RaiseShortRead(qint64 expected, qint64 received)
{
    const QString message = QStringLiteral("Error reading. Expected %1 bytes, got: %2").arg(expected).arg(received);
    // Only a damaged length field can give a negative count, so that case is corrupt rather than
    // truncated.
    if (expected < 0)
        throw ECorruptSaveFileError(message);
    throw ETruncatedSaveFileError(message);
}

} // namespace

TSaveFileErrorKind SaveFileErrorKind(const std::exception &error)
{
    // ETruncatedSaveFileError derives from ECorruptSaveFileError, so it must be tested first; in
    // the other order every truncated file would come back as Corrupt.
    if (dynamic_cast<const ETruncatedSaveFileError *>(&error))
        return TSaveFileErrorKind::Truncated;
    if (dynamic_cast<const ECorruptSaveFileError *>(&error))
        return TSaveFileErrorKind::Corrupt;
    if (dynamic_cast<const ENotASaveFileError *>(&error))
        return TSaveFileErrorKind::NotASaveFile;
    if (dynamic_cast<const ENewerSaveFileError *>(&error))
        return TSaveFileErrorKind::Newer;
    if (dynamic_cast<const ELoadMemoryLimitError *>(&error))
        return TSaveFileErrorKind::TooLarge;
    return TSaveFileErrorKind::Other;
}

TSaveFileErrorKind SaveFileErrorKind(std::exception_ptr error)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so a null error is answered here as
    // Other.
    if (!error)
        return TSaveFileErrorKind::Other;
    try {
        // Rethrowing recovers the dynamic type. An exception not derived from std::exception lands
        // in the catch-all and counts as Other.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return SaveFileErrorKind(e);
    } catch (...) {
        return TSaveFileErrorKind::Other;
    }
}

void RaiseCorruptLike(std::exception_ptr inner, const QString &message)
{
    // Every other kind, including NotASaveFile and Other, is wrapped as corrupt.
    if (SaveFileErrorKind(inner) == TSaveFileErrorKind::Truncated)
        throw ETruncatedSaveFileError(message, std::move(inner));
    throw ECorruptSaveFileError(message, std::move(inner));
}

qint64 ReadStreamUpTo(TStream &stream, char *out, qint64 count)
{
    qint64 received = 0;
    // A stream returns less only at its end; asking again costs nothing and
    // copes with one that stops early.
    while (received < count) {
        const qint64 got = stream.Read(out + received, count - received);
        // Zero or a negative result ends the loop without raising. The caller sees fewer bytes
        // than it asked for and decides what that means.
        if (got <= 0)
            break;
        received += got;
    }
    return received;
}

qint64 ReadStreamBuffer(TStream &stream, void *buffer, qint64 count)
{
    if (count < 0)
        RaiseShortRead(count, 0);
    const qint64 received = ReadStreamUpTo(stream, static_cast<char *>(buffer), count);
    // For example, asking for 8 bytes from a stream that has 5 raises a truncated error "Expected
    // 8 bytes, got: 5".
    if (received != count)
        RaiseShortRead(count, received);
    return count;
}

qint64 ReadStreamBytes(TStream &stream, QByteArray &bytes, qint64 count)
{
    // The size is checked before any read, so nothing is taken from the stream when the caller has
    // a bug.
    if (count > bytes.size())
        throw Exception(QStringLiteral("ReadStreamBytes: array of %1 bytes is too small for %2 (program bug!)")
                            .arg(bytes.size())
                            .arg(count));
    return ReadStreamBuffer(stream, bytes.data(), count);
}

QString ReadStreamString(TStream &stream)
{
    uchar lengthBytes[4];
    qint64 received = 0;
    // The count is read by hand rather than through ReadStreamBuffer, so a stream that ends inside
    // it gets this specific truncation message.
    while (received < 4) {
        const qint64 got = stream.Read(lengthBytes + received, 4 - received);
        if (got <= 0)
            break;
        received += got;
    }
    if (received < 4)
        throw ETruncatedSaveFileError(QStringLiteral("Corrupt %1 File - truncated file.").arg(ProductName));

    const quint32 length = qFromLittleEndian<quint32>(lengthBytes);
    // The limit is checked before anything is allocated. Bytes FF FF 00 00 give 65535 and pass; 00
    // 00 01 00 give 65536 and are rejected.
    if (length > MaxStreamStringLength)
        throw ECorruptSaveFileError(
            QStringLiteral("Corrupt %1 File - string too long (%2 is > max 65535 bytes.").arg(ProductName).arg(length));
    if (length == 0)
        return QString();
    // Most texts are addresses and names: read those into the stack, so that
    // the text is the only allocation.
    char shortText[256];
    if (length <= sizeof shortText) {
        ReadStreamBuffer(stream, shortText, length);
        return BytesToText(QByteArrayView(shortText, static_cast<qsizetype>(length)));
    }
    QByteArray bytes(static_cast<qsizetype>(length), Qt::Uninitialized);
    ReadStreamBytes(stream, bytes, length);
    return BytesToText(bytes);
}

void WriteStreamString(TStream &stream, const QString &text)
{
    // ASCII text is its own UTF-8: short texts go out without a conversion
    // buffer.
    unsigned char ascii[4 + 256];
    // size() counts UTF-16 units. Only when every unit is below 0x80 does each unit become exactly
    // one UTF-8 byte, so 256 units fill the buffer after its 4-byte count.
    if (text.size() <= 256) {
        const QChar *units = text.constData();
        const qsizetype size = text.size();
        qsizetype i = 0;
        while (i < size && units[i].unicode() < 0x80) {
            ascii[4 + i] = static_cast<unsigned char>(units[i].unicode());
            ++i;
        }
        // A non-ASCII unit stops the copy early, and the text falls through to toUtf8. An
        // all-ASCII text such as "Paris" goes out in one write: 05 00 00 00, then its 5 bytes.
        if (i == size) {
            qToLittleEndian<quint32>(static_cast<quint32>(size), ascii);
            stream.Write(ascii, 4 + size);
            return;
        }
    }
    const QByteArray bytes = text.toUtf8();
    if (static_cast<quint64>(bytes.size()) > 0xFFFFFFFFu)
        throw Exception(QStringLiteral("Text of %1 bytes cannot be stored as a stream string").arg(bytes.size()));
    uchar lengthBytes[4];
    qToLittleEndian<quint32>(static_cast<quint32>(bytes.size()), lengthBytes);
    stream.Write(lengthBytes, 4);
    stream.Write(bytes.constData(), bytes.size());
}

void CheckStreamCount(qint64 received, qint64 expected, const QString &messagePrefix)
{
    if (received == expected)
        return;
    const QString message = messagePrefix + QStringLiteral("  Only %1 read; expected %2").arg(received).arg(expected);
    // Receiving more than expected cannot come from a short file, so it counts as corrupt.
    if (received < expected)
        throw ETruncatedSaveFileError(message);
    throw ECorruptSaveFileError(message);
}
