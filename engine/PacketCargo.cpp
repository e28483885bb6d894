/*
 * Turns cargo templates into bytes with one left-to-right scan that writes through TCargoWriter.
 * The writer keeps its own write position, so \OR can step back one byte and OR the next piece
 * onto the byte already there. FillPayload expands or copies the cargo and repeats it across a
 * packet's payload area. InternetChecksum folds 16-bit words into the checksum. Two tables map
 * POSIX errno values onto the classic socket error numbering, and those numbers onto their texts.
 */
#include "PacketCargo.h"

#include <QHash>

#include <algorithm>
#include <cerrno>

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Gives the value of one hexadecimal digit of either case, or -1 for any other byte. Callers test
// for >= 0 before they use the value.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Only a..z are folded, so a byte outside the ASCII letters never matches a token letter.
char AsciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether the token `name` (upper-case ASCII) starts at `pos`, comparing
// ASCII letters without regard to case and every other byte exactly.
bool TokenAt(QByteArrayView text, qsizetype pos, QByteArrayView name)
{
    // If fewer bytes are left than the name has, there is no match, so the loop below never reads
    // past the end of the text.
    if (text.size() - pos < name.size())
        return false;
    for (qsizetype k = 0; k < name.size(); ++k) {
        if (AsciiUpper(text[pos + k]) != name[k])
            return false;
    }
    return true;
}

// The output buffer with its write position: \OR moves the position back
// one byte and makes the next piece combine with what is there.
class TCargoWriter
{
public:
    // While the position is behind the end of the buffer, bytes are overwritten, or ORed in after
    // \OR; once the position reaches the end, bytes are appended. Combining lasts for one piece
    // only and is reset after it. After '\OR', the piece "ab" ORs 'a' onto the last byte and then
    // appends 'b'.
    void Put(QByteArrayView piece)
    {
        for (const char b : piece) {
            if (FPos < FOut.size()) {
                if (FCombine)
                    FOut[FPos] = static_cast<char>(FOut[FPos] | b);
                else
                    FOut[FPos] = b;
            } else {
                FOut.append(b);
            }
            ++FPos;
        }
        FCombine = false;
    }
    void Put(char b) { Put(QByteArrayView(&b, 1)); }

    // At position zero, with nothing written yet, the position stays where it is, so the next
    // piece is written at the start.
    void StepBackForOr()
    {
        if (FPos > 0) // never before the start
            --FPos;
        FCombine = true;
    }

    QByteArray Result() const { return FOut; }

private:
    QByteArray FOut;
    qsizetype FPos = 0;
    bool FCombine = false;
};

// ceil(width / 8) bytes, least significant first, of the low `width` bits.
QByteArray BitField(quint32 value, int width)
{
    // Shifting a 32-bit value by 32 is undefined in C++, which is why widths of 32 and above take
    // their own branch. Example: value 0x12345678 with width 12 masks to 0x678 and gives the two
    // bytes 0x78, 0x06.
    const quint32 masked = width >= 32 ? value : value & ((quint32(1) << width) - 1);
    QByteArray bytes;
    for (int k = 0; k < (width + 7) / 8; ++k)
        bytes.append(static_cast<char>((masked >> (8 * k)) & 0xFF));
    return bytes;
}

quint32 ByteSwap32(quint32 v)
{
    // Reverses the four bytes, so 0x11223344 becomes 0x44332211. BitField writes least significant
    // first, so it then emits the original most significant byte first.
    return ((v & 0xFF) << 24) | ((v & 0xFF00) << 8) | ((v >> 8) & 0xFF00) | (v >> 24);
}

// Reads an optional ":WW" width at `pos`; advances `pos` past it. Returns the
// width within 1..maxWidth, or `defaultWidth`.
int ReadWidth(QByteArrayView text, qsizetype &pos, int defaultWidth, int maxWidth)
{
    // Up to two characters after the colon are read as the width, and every one taken must be a
    // digit. So ':4' at the very end of the text reads 4, while ':4x' throws.
    if (pos >= text.size() || text[pos] != ':')
        return defaultWidth;
    const QByteArrayView digits = text.sliced(pos + 1, std::min<qsizetype>(2, text.size() - pos - 1));
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), IsDigit))
        throw ECargoTemplateError(QStringLiteral("'%1' is not a valid bit width in the cargo template")
                                      .arg(QString::fromUtf8(digits.toByteArray())));
    pos += 1 + digits.size();
    const int width = digits.toByteArray().toInt();
    // ':00', or ':0' at the very end, selects the default width. Any other value is kept within
    // 1..maxWidth, so ':99' gives 32 on SAMPLENUM_BIN and 8 on BYTE.
    if (width == 0)
        return defaultWidth;
    return std::clamp(width, 1, maxWidth);
}

struct TBitToken
{
    const char *Name;
    int DefaultWidth;
};

} // namespace

QByteArray ExpandCargoTemplate(QByteArrayView text, qint32 sampleNum, qint32 hopNum, quint16 seqNum,
                               QByteArrayView referenceBytes)
{
    TCargoWriter out;
    const qsizetype n = text.size();
    qsizetype i = 0;
    // Each pass consumes either a run of literal bytes up to the next backslash or exactly one
    // escape, and moves i past it.
    while (i < n) {
        if (text[i] != '\\') {
            qsizetype end = i;
            while (end < n && text[end] != '\\')
                ++end;
            out.Put(text.sliced(i, end - i));
            i = end;
            continue;
        }
        if (i + 1 >= n) { // a trailing backslash stays literal
            out.Put('\\');
            ++i;
            continue;
        }
        const char c = text[i + 1];
        // pos points just past the backslash, where token names begin. The bit-field branches move
        // it past the name and the width.
        qsizetype pos = i + 1;
        if (c == '\\') {
            out.Put('\\');
            i += 2;
        } else if (c == 'r') {
            out.Put('\r');
            i += 2;
        } else if (c == 'n') {
            out.Put('\n');
            i += 2;
        } else if (c == 'x' && i + 3 < n && HexValue(text[i + 2]) >= 0 && HexValue(text[i + 3]) >= 0) {
            out.Put(static_cast<char>(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3])));
            i += 4;
        } else if (i + 3 < n && IsDigit(text[i + 1]) && IsDigit(text[i + 2]) && IsDigit(text[i + 3])) {
            const int value = (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
            out.Put(static_cast<char>(value & 0xFF));
            i += 4;
        } else if (TokenAt(text, pos, "SAMPLENUM_BIN")) {
            pos += 13;
            const int width = ReadWidth(text, pos, 32, 32);
            out.Put(BitField(ByteSwap32(static_cast<quint32>(sampleNum)), width));
            i = pos;
        } else if (TokenAt(text, pos, "SAMPLENUM")) {
            out.Put(QByteArray::number(sampleNum));
            i = pos + 9;
        } else if (TokenAt(text, pos, "SEQNUM_BIN")) {
            pos += 10;
            const int width = ReadWidth(text, pos, 16, 32);
            // The two bytes are swapped by hand. seqNum 0x0102 becomes 0x0201, so the default
            // width of 16 emits 0x01 and then 0x02.
            const quint32 swapped = static_cast<quint32>(((seqNum & 0xFF) << 8) | (seqNum >> 8));
            out.Put(BitField(swapped, width));
            i = pos;
        } else if (TokenAt(text, pos, "SEQNUM")) {
            out.Put(QByteArray::number(seqNum));
            i = pos + 6;
        } else if (TokenAt(text, pos, "HOPNUM_BIN")) {
            pos += 10;
            const int width = ReadWidth(text, pos, 8, 32);
            out.Put(BitField(static_cast<quint32>(hopNum), width));
            i = pos;
        } else if (TokenAt(text, pos, "HOPNUM")) {
            out.Put(QByteArray::number(hopNum));
            i = pos + 6;
        } else if (TokenAt(text, pos, "BYTE") && pos + 8 <= n
                   && std::all_of(text.begin() + pos + 4, text.begin() + pos + 8, IsDigit)) {
            const int index = text.sliced(pos + 4, 4).toByteArray().toInt();
            pos += 8;
            const int width = ReadWidth(text, pos, 8, 8);
            // An index beyond the reference bytes reads as 255. The index is at most 9999, since
            // it comes from four digits.
            const quint32 value = index < referenceBytes.size() ? static_cast<quint8>(referenceBytes[index]) : 255u;
            out.Put(BitField(value, width));
            i = pos;
        } else if (TokenAt(text, pos, "OR")) {
            out.StepBackForOr();
            i = pos + 2;
        } else { // the backslash is dropped, the next character stays text
            // c is a single byte. When a multi-byte UTF-8 character follows a backslash, only its
            // first byte is written here, and the remaining bytes are read next as literal text.
            out.Put(c);
            i += 2;
        }
    }
    return out.Result();
}

void FillPayload(std::span<quint8> area, QByteArrayView cargoData, bool isTemplate, qint32 sampleNum, qint32 hopNum,
                 quint16 seqNum)
{
    QByteArray cargo;
    // Empty cargo data selects the built-in template even when isTemplate is false.
    if (cargoData.isEmpty())
        cargo = ExpandCargoTemplate(DefaultCargoTemplate, sampleNum, hopNum, seqNum);
    else if (isTemplate)
        cargo = ExpandCargoTemplate(cargoData, sampleNum, hopNum, seqNum);
    else
        cargo = cargoData.toByteArray();
    // An expansion can come out empty, for example a template of nothing but '\OR'. Zero-filling
    // here keeps the loop below from advancing by a length of zero forever.
    if (cargo.isEmpty()) {
        std::fill(area.begin(), area.end(), quint8(0));
        return;
    }
    const std::size_t length = static_cast<std::size_t>(cargo.size());
    // Repeats the cargo across the area. With cargo "abc" and an 8-byte area, the loop copies 3, 3
    // and then 2 bytes, leaving "abcabcab".
    for (std::size_t at = 0; at < area.size(); at += length) {
        const std::size_t count = std::min(length, area.size() - at);
        std::copy_n(reinterpret_cast<const quint8 *>(cargo.constData()), count,
                    area.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

quint16 InternetChecksum(std::span<const quint8> data)
{
    quint64 sum = 0;
    std::size_t i = 0;
    for (; i + 1 < data.size(); i += 2)
        sum += (quint32(data[i]) << 8) | data[i + 1];
    // An odd last byte counts as the high byte of a word padded with zero. Bytes 01 02 03 sum to
    // 0x0102 + 0x0300 = 0x0402, and its complement 0xFBFD is returned.
    if (i < data.size())
        sum += quint32(data[i]) << 8;
    // Folding repeats because adding the carry back in can itself carry out of 16 bits.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<quint16>(~sum & 0xFFFF);
}

QString SocketErrorText(int code)
{
    // The table is built once, on the first call (thread-safe static initialisation). Codes not in
    // it get the generic text with the number appended.
    static const QHash<int, const char *> texts = {
        {0, "No Error"},
        {10004, "Interrupted system call"},
        {10009, "Bad file number"},
        {10013, "Permission denied"},
        {10014, "Bad address"},
        {10022, "Invalid argument"},
        {10024, "Too many open files"},
        {10035, "Operation would block"},
        {10036, "Operation now in progress"},
        {10037, "Operation already in progress"},
        {10038, "Socket operation on non-socket"},
        {10039, "Destination address required"},
        {10040, "Message too long"},
        {10041, "Protocol wrong type for socket"},
        {10042, "Protocol not available"},
        {10043, "Protocol not supported"},
        {10044, "Socket type not supported"},
        {10045, "Operation not supported on socket"},
        {10046, "Protocol family not supported"},
        {10047, "Address family not supported by protocol family"},
        {10048, "Address already in use"},
        {10049, "Address not available"},
        {10050, "Network is down"},
        {10051, "Network is unreachable"},
        {10052, "Network dropped connection on reset"},
        {10053, "Connection aborted"},
        {10054, "Connection reset by peer"},
        {10055, "No buffer space available"},
        {10056, "Socket is already connected"},
        {10057, "Socket is not connected"},
        {10058, "Can't send after socket shutdown"},
        {10059, "Too many references: can't splice"},
        {10060, "Connection timed out"},
        {10061, "Connection refused"},
        {10062, "Too many levels of symbolic links"},
        {10063, "File name too long"},
        {10064, "Host is down"},
        {10065, "No route to host"},
        {10066, "Directory not empty"},
        {10067, "Too many processes"},
        {10068, "Too many users"},
        {10069, "Disc quota exceeded"},
        {10070, "Stale NFS file handle"},
        {10071, "Too many levels of remote in path"},
        {10091, "Network sub-system is unusable"},
        {10092, "WinSock DLL cannot support this application"},
        {10093, "WinSock not initialized"},
        {11001, "Host not found"},
        {11002, "Non-authoritative host not found"},
        {11003, "Non-recoverable error"},
        {11004, "No Data"},
    };
    const auto it = texts.constFind(code);
    if (it == texts.constEnd())
        return QStringLiteral("WinSock error ") + QString::number(code);
    return QString::fromLatin1(it.value());
}

int SocketErrorFromErrno(int errnoValue)
{
    // EACCES and EPERM both map to the same code, so a code cannot always be traced back to one
    // errno value. Values without an entry pass through unchanged.
    static const QHash<int, int> codes = {
        {0, 0},
        {EINTR, 10004},
        {EBADF, 10009},
        {EACCES, 10013},
        {EPERM, 10013},
        {EFAULT, 10014},
        {EINVAL, 10022},
        {EMFILE, 10024},
        {EWOULDBLOCK, 10035},
        {EINPROGRESS, 10036},
        {EALREADY, 10037},
        {ENOTSOCK, 10038},
        {EDESTADDRREQ, 10039},
        {EMSGSIZE, 10040},
        {EPROTOTYPE, 10041},
        {ENOPROTOOPT, 10042},
        {EPROTONOSUPPORT, 10043},
        {ESOCKTNOSUPPORT, 10044},
        {EOPNOTSUPP, 10045},
        {EPFNOSUPPORT, 10046},
        {EAFNOSUPPORT, 10047},
        {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049},
        {ENETDOWN, 10050},
        {ENETUNREACH, 10051},
        {ENETRESET, 10052},
        {ECONNABORTED, 10053},
        {ECONNRESET, 10054},
        {ENOBUFS, 10055},
        {EISCONN, 10056},
        {ENOTCONN, 10057},
        {ESHUTDOWN, 10058},
        {ETOOMANYREFS, 10059},
        {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},
        {ELOOP, 10062},
        {ENAMETOOLONG, 10063},
        {EHOSTDOWN, 10064},
        {EHOSTUNREACH, 10065},
        {ENOTEMPTY, 10066},
        {EUSERS, 10068},
        {EDQUOT, 10069},
        {ESTALE, 10070},
        {EREMOTE, 10071},
    };
    return codes.value(errnoValue, errnoValue);
}
