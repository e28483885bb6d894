/*
 * Parses, prints and converts IPv4 and IPv6 addresses and subnets. TIPAddress holds a socket
 * family, sixteen bytes in network order and a text, and its parsing and copying setters end by
 * calling AsString so the text follows the bytes. Text input passes through trimBlanks,
 * beforeFirstBlank and printableAscii, then inet_pton for IPv6 and classicInetAddr for the IPv4
 * forms. TSubnet builds its mask from a mask address or from a prefix length through setMaskBits,
 * and SubnetToText reads it back with maskBit to choose the shortest text that parses back the
 * same. NextSequenceNumber draws from one atomic counter shared by every caller.
 */
#include "WinsockUtils.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <optional>

namespace {

constexpr uint32_t kInAddrNone = 0xFFFFFFFFu;
constexpr int kMaxPrefixLength = 128;

// Space, every C0 control character and DEL all count as blanks for trimming.
bool isBlankOrControl(QChar c)
{
    return c.unicode() <= 0x20 || c.unicode() == 0x7F;
}

// Removes leading and trailing blanks and control characters.
QStringView trimBlanks(QStringView text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && isBlankOrControl(text[first]))
        ++first;
    while (last > first && isBlankOrControl(text[last - 1]))
        --last;
    return text.mid(first, last - first);
}

// The part of the text before its first blank.
QStringView beforeFirstBlank(QStringView text)
{
    // Only a space splits here; a tab inside the token stays and makes printableAscii reject it.
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    return blank < 0 ? text : text.left(blank);
}

// The token as NUL-terminated ASCII, or nothing when it holds a character
// outside printable ASCII (no address text does, and an embedded NUL must not
// cut the text short for the C parsers).
std::optional<QByteArray> printableAscii(QStringView token)
{
    QByteArray bytes;
    bytes.reserve(token.size());
    for (QChar c : token) {
        const char16_t u = c.unicode();
        // Space, controls, DEL and every non-ASCII UTF-16 unit, including each half of a surrogate
        // pair, reject the whole token rather than being skipped.
        if (u < 0x21 || u > 0x7E)
            return std::nullopt;
        bytes.append(static_cast<char>(u));
    }
    return bytes;
}

// Value of a hex digit in either case; any other character gives 99, which is at least every base
// used, so each caller's "digit >= base" test rejects it.
int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

// The classic inet_addr rules: one to four dot-separated parts, each decimal,
// octal with a leading 0 or hexadecimal with a leading 0x; the last part fills
// the remaining bytes. The result is in network byte order as it lies in
// memory, or INADDR_NONE (all ones) on failure, exactly like the classic
// function, which therefore cannot tell 255.255.255.255 from an error.
uint32_t classicInetAddr(const QByteArray &text)
{
    const char *p = text.constData();
    const char *const end = p + text.size();
    uint64_t parts[4] = {};
    int count = 0;

    // Each pass reads one part: its base prefix, then digits up to the next dot or the end. For
    // "0x0a.010.1" the parts are 10 (hex), 8 (octal) and 1.
    for (;;) {
        // A fifth part fails here, as does the empty part after a trailing dot such as "1.2.".
        if (count == 4 || p == end)
            return kInAddrNone; // too many parts, or an empty one
        unsigned base = 10;
        // A lone "0" reads as octal with no further digits and gives 0; "09" fails because 9 is
        // not an octal digit.
        if (*p == '0') {
            base = 8;
            ++p;
            if (p != end && (*p == 'x' || *p == 'X')) {
                base = 16;
                ++p;
                if (p == end || digitValue(*p) >= 16)
                    return kInAddrNone; // "0x" without digits
            }
        } else if (digitValue(*p) >= 10) {
            // A part that starts with anything but a digit fails, which also rejects an empty part
            // between two dots.
            return kInAddrNone; // every part starts with a digit
        }
        uint64_t value = 0;
        while (p != end && *p != '.') {
            const int digit = digitValue(*p);
            if (digit >= static_cast<int>(base))
                return kInAddrNone;
            value = value * base + static_cast<unsigned>(digit);
            // Checked after every digit: before multiplying the value is at most 0xFFFFFFFF, so
            // value * 16 + 15 still fits in 64 bits.
            if (value > 0xFFFFFFFFu)
                return kInAddrNone; // stops before the 64-bit value can wrap
            ++p;
        }
        parts[count++] = value;
        if (p == end)
            break;
        ++p; // the dot; a part must follow it
    }

    uint32_t host = 0;
    switch (count) {
    case 1:
        host = static_cast<uint32_t>(parts[0]);
        break;
    case 2:
        if (parts[0] > 0xFF || parts[1] > 0xFFFFFF)
            return kInAddrNone;
        host = static_cast<uint32_t>(parts[0] << 24 | parts[1]);
        break;
    case 3:
        if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFFFF)
            return kInAddrNone;
        host = static_cast<uint32_t>(parts[0] << 24 | parts[1] << 16 | parts[2]);
        break;
    default:
        if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFF || parts[3] > 0xFF)
            return kInAddrNone;
        host = static_cast<uint32_t>(parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3]);
        break;
    }
    // Turned into network order so the bytes lie in memory in the order the dotted text reads.
    return htonl(host);
}

bool parseIPv6(const QByteArray &text, TIPAddressBytes &bytes)
{
    // QByteArray data ends in a NUL and printableAscii admits none inside, so inet_pton sees
    // exactly the token; it returns 1 only for valid IPv6 text.
    return inet_pton(AF_INET6, text.constData(), bytes.data()) == 1;
}

// The mask prefix length: the piece as it stands, leading blanks allowed,
// trailing ones not, an optional sign and decimal digits; 0 to 128.
std::optional<int> parsePrefixLength(QStringView piece)
{
    qsizetype i = 0;
    while (i < piece.size() && (piece[i] == QLatin1Char(' ') || piece[i] == QLatin1Char('\t')))
        ++i;
    bool negative = false;
    if (i < piece.size() && (piece[i] == QLatin1Char('+') || piece[i] == QLatin1Char('-'))) {
        negative = piece[i] == QLatin1Char('-');
        ++i;
    }
    // A piece that is empty, only blanks, or only a sign has no digits and fails.
    if (i == piece.size())
        return std::nullopt;
    int value = 0;
    for (; i < piece.size(); ++i) {
        const char16_t u = piece[i].unicode();
        if (u < '0' || u > '9')
            return std::nullopt;
        value = value * 10 + (u - '0');
        // Stops as soon as the value passes 128, which also keeps a long run of digits from
        // overflowing the int.
        if (value > kMaxPrefixLength)
            return std::nullopt; // a mask holds 128 bits
    }
    // A sign is allowed only on zero: "-0" and "+8" pass, "-8" fails.
    if (negative && value != 0)
        return std::nullopt;
    return value;
}

// Sets the first bits bits counting from the most significant bit of byte 0: bits 12 gives FF F0
// followed by zeros, bits 0 gives all zeros.
void setMaskBits(TIPAddressBytes &mask, int bits)
{
    mask.fill(0);
    for (int i = 0; i < bits; ++i)
        mask[static_cast<size_t>(i / 8)] |= static_cast<uint8_t>(0x80u >> (i % 8));
}

bool maskBit(const TIPAddressBytes &mask, int index)
{
    return (mask[static_cast<size_t>(index / 8)] & (0x80u >> (index % 8))) != 0;
}

// Starts at 0, so the first number handed out is 1.
std::atomic<uint16_t> sequenceCounter{0};

} // namespace

// ---------------------------------------------------------------------------
// TIPAddress

bool TIPAddress::TrySetValue(const QString &text)
{
    const QStringView token = beforeFirstBlank(trimBlanks(text));
    if (const auto ascii = printableAscii(token); ascii && !ascii->isEmpty()) {
        TIPAddressBytes bytes{};
        if (parseIPv6(*ascii, bytes)) {
            FAddressBytes = bytes;
            FAddressType = AF_INET6;
            AsString();
            return true;
        }
        const uint32_t value = classicInetAddr(*ascii);
        if (value != kInAddrNone || *ascii == "255.255.255.255") {
            SetIPv4Value(value);
            return true;
        }
    }
    Clear();
    return false;
}

void TIPAddress::SetValue(const QString &text)
{
    if (!TrySetValue(text))
        throw EIPAddressInvalid(text + QStringLiteral(" is not an IP Address"));
}

TIPAddress TIPAddress::FromText(const QString &text)
{
    // result starts with family 0, so a failed parse leaves an address whose AddressType is
    // atOther.
    TIPAddress result;
    result.TrySetValue(text);
    return result;
}

void TIPAddress::SetIPv4Value(uint32_t value)
{
    // value is copied in memory order, so it must already be in network order, as classicInetAddr
    // returns it.
    std::memcpy(FAddressBytes.data(), &value, 4);
    FAddressType = AF_INET;
    AsString();
}

void TIPAddress::CopyFrom(const void *buffer, TAddressType kind)
{
    switch (kind) {
    case atIpV4:
        std::memcpy(FAddressBytes.data(), buffer, 4);
        FAddressType = AF_INET;
        break;
    case atIpV6:
        std::memcpy(FAddressBytes.data(), buffer, 16);
        FAddressType = AF_INET6;
        break;
    // Nothing is copied and AsString is skipped: family, bytes and text all stay as they were.
    case atOther:
        return;
    }
    AsString();
}

void TIPAddress::CopyBytesTo(void *buffer) const
{
    // For no address nothing is written and the buffer keeps its former contents.
    if (const int n = byteCount(); n > 0)
        std::memcpy(buffer, FAddressBytes.data(), static_cast<size_t>(n));
}

void TIPAddress::Clear()
{
    FAddressType = 0;
    FAddressString.clear();
}

TAddressType TIPAddress::AddressType() const
{
    switch (FAddressType) {
    case AF_INET:
        return atIpV4;
    case AF_INET6:
        return atIpV6;
    default:
        return atOther;
    }
}

QString TIPAddress::AsString()
{
    switch (AddressType()) {
    case atIpV4:
        FAddressString = QStringLiteral("%1.%2.%3.%4")
                             .arg(FAddressBytes[0])
                             .arg(FAddressBytes[1])
                             .arg(FAddressBytes[2])
                             .arg(FAddressBytes[3]);
        return FAddressString;
    case atIpV6: {
        // INET6_ADDRSTRLEN holds the longest IPv6 text with its NUL; when inet_ntop fails the
        // previous text is kept and returned.
        char text[INET6_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET6, FAddressBytes.data(), text, sizeof text))
            FAddressString = QString::fromLatin1(text);
        return FAddressString;
    }
    case atOther:
        break;
    }
    // No address: the result is empty while FAddressString stays untouched.
    return QString();
}

uint32_t TIPAddress::IPv4Value() const
{
    uint32_t value = 0;
    // The bytes are read in memory order, so the number is in network order, the inverse of
    // SetIPv4Value.
    std::memcpy(&value, FAddressBytes.data(), 4);
    return value;
}

bool TIPAddress::IsLinkLocal() const
{
    switch (AddressType()) {
    case atIpV4:
        return FAddressBytes[0] == 169 && FAddressBytes[1] == 254;
    case atIpV6:
        return FAddressBytes[0] == 0xFE && FAddressBytes[1] == 0x80;
    case atOther:
        break;
    }
    return false;
}

int TIPAddress::Compare(const TIPAddress &other) const
{
    const TAddressType mine = AddressType();
    const TAddressType theirs = other.AddressType();
    if (mine == atIpV4 && theirs == atIpV6)
        return -1;
    if (mine == atIpV6 && theirs == atIpV4)
        return 1;
    const size_t n = mine == atIpV4 ? 4 : 16;
    for (size_t i = 0; i < n; ++i) {
        if (FAddressBytes[i] != other.FAddressBytes[i])
            return FAddressBytes[i] > other.FAddressBytes[i] ? 1 : -1;
    }
    return 0;
}

int TIPAddress::Compare(const QString &text) const
{
    TIPAddress other;
    // Text that does not parse gives -1 whatever this address is, so Equals with such text is
    // false.
    if (!other.TrySetValue(text))
        return -1;
    return Compare(other);
}

int TIPAddress::byteCount() const
{
    switch (AddressType()) {
    case atIpV4:
        return 4;
    case atIpV6:
        return 16;
    case atOther:
        break;
    }
    return 0;
}

bool TIPAddress::setFromSockAddr(const sockaddr *address, socklen_t length, uint16_t *port)
{
    // The family is read only when length covers it, and the whole structure of that family must
    // then fit in length too; otherwise the address is cleared.
    if (address && length >= static_cast<socklen_t>(sizeof(sa_family_t))) {
        sa_family_t family = 0;
        // The family bytes are read with memcpy at the field offset rather than through the
        // pointer, so a buffer of any alignment can be passed.
        std::memcpy(&family, reinterpret_cast<const char *>(address) + offsetof(sockaddr, sa_family), sizeof family);
        if (family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
            sockaddr_in in{};
            // Copied into a local structure of the right type before its fields are used.
            std::memcpy(&in, address, sizeof in);
            return setFromSockAddr(in, port);
        }
        if (family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
            sockaddr_in6 in6{};
            std::memcpy(&in6, address, sizeof in6);
            return setFromSockAddr(in6, port);
        }
    }
    Clear();
    return false;
}

bool TIPAddress::setFromSockAddr(const sockaddr_storage &address, uint16_t *port)
{
    // The size of a sockaddr_storage covers both families, so only the stored family decides the
    // outcome.
    return setFromSockAddr(reinterpret_cast<const sockaddr *>(&address), static_cast<socklen_t>(sizeof address), port);
}

namespace {

// Takes the address bytes and the port (network order) of a socket address
// of the expected family; a socket address of another family clears `ip`.
bool setFromSockAddrParts(TIPAddress &ip, bool expectedFamily, const void *bytes, TAddressType kind,
                          in_port_t networkPort, uint16_t *port)
{
    // expectedFamily is the caller's check of the structure's own family field.
    if (!expectedFamily) {
        ip.Clear();
        return false;
    }
    ip.CopyFrom(bytes, kind);
    if (port)
        *port = ntohs(networkPort);
    return true;
}

} // namespace

bool TIPAddress::setFromSockAddr(const sockaddr_in &address, uint16_t *port)
{
    return setFromSockAddrParts(*this, address.sin_family == AF_INET, &address.sin_addr, atIpV4, address.sin_port,
                                port);
}

bool TIPAddress::setFromSockAddr(const sockaddr_in6 &address, uint16_t *port)
{
    return setFromSockAddrParts(*this, address.sin6_family == AF_INET6, &address.sin6_addr, atIpV6, address.sin6_port,
                                port);
}

socklen_t TIPAddress::toSockAddr(sockaddr_storage &storage, uint16_t port) const
{
    // Zeroing first leaves every byte of storage past the family's structure at zero, and all of
    // it when there is no address.
    std::memset(&storage, 0, sizeof storage);
    switch (AddressType()) {
    case atIpV4: {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        CopyBytesTo(&in.sin_addr);
        std::memcpy(&storage, &in, sizeof in);
        return sizeof in;
    }
    case atIpV6: {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        CopyBytesTo(&in6.sin6_addr);
        std::memcpy(&storage, &in6, sizeof in6);
        return sizeof in6;
    }
    case atOther:
        break;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// TSubnet

void TSubnet::SetSubnetText(const QString &text)
{
    // Both parts are built in copies and stored only at the end, so an exception from SetValue or
    // from the prefix check leaves the subnet unchanged.
    TIPAddress ip = FIPPart;
    TIPAddress mask = FMaskPart;

    if (trimBlanks(text).isEmpty()) {
        ip.Clear();
        mask.Clear();
    } else {
        const QStringList pieces = text.split(QLatin1Char('/'));
        ip.SetValue(pieces.first());
        // The mask takes the address's family before it is filled, so a prefix or all-ones mask
        // prints in the address's form.
        mask.FAddressType = ip.FAddressType;

        bool allOnes = true;
        if (pieces.size() == 2) {
            allOnes = false;
            const QString &piece = pieces[1];
            const QStringView trimmed = trimBlanks(piece);
            if (trimmed.size() >= 4 || trimmed.contains(QLatin1Char(':'))) {
                if (!mask.TrySetValue(piece)) {
                    // The mask matches nothing; keep its text so that the
                    // subnet prints back as it was given instead of as a
                    // mask made of whatever bytes were left over.
                    mask.FAddressBytes.fill(0);
                    mask.FAddressString = trimmed.toString();
                }
            } else {
                // The untrimmed piece is passed, so leading blanks pass and trailing ones make it
                // fail.
                const std::optional<int> prefix = parsePrefixLength(piece);
                if (!prefix)
                    throw EIPAddressInvalid(QLatin1Char('"') + piece + QStringLiteral("\" is not a valid mask"));
                setMaskBits(mask.FAddressBytes, *prefix);
                mask.AsString();
            }
        }
        if (allOnes) {
            mask.FAddressBytes.fill(0xFF);
            mask.AsString();
        }
    }

    FIPPart = std::move(ip);
    FMaskPart = std::move(mask);
}

QString TSubnet::SubnetToText() const
{
    QString result = FIPPart.FAddressString;
    if (FIPPart.AddressType() == atOther)
        return result;
    // A mask of another family than the address (or one that did not parse)
    // prints as given, so that the text reads back into the same subnet.
    if (FMaskPart.AddressType() != FIPPart.AddressType())
        return result + QLatin1Char('/') + FMaskPart.FAddressString;

    // The mask is read at the address's width: 32 bits for IPv4, 128 for IPv6.
    const int bits = FMaskPart.AddressType() == atIpV4 ? 32 : 128;
    int ones = 0;
    while (ones < bits && maskBit(FMaskPart.FAddressBytes, ones))
        ++ones;
    if (ones == bits)
        return result;
    for (int i = ones + 1; i < bits; ++i) {
        if (maskBit(FMaskPart.FAddressBytes, i))
            return result + QLatin1Char('/') + FMaskPart.FAddressString;
    }
    return result + QLatin1Char('/') + QString::number(ones);
}

bool TSubnet::InSubnet(const TIPAddress &address) const
{
    const TAddressType type = address.AddressType();
    // A subnet whose mask text did not parse has a mask of family 0 and so contains no address.
    if (type == atOther || FIPPart.AddressType() != type || FMaskPart.AddressType() != type)
        return false;
    const size_t n = type == atIpV4 ? 4 : 16;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t m = FMaskPart.FAddressBytes[i];
        if ((address.FAddressBytes[i] & m) != (FIPPart.FAddressBytes[i] & m))
            return false;
    }
    return true;
}

TSubnet TSubnet::FromText(const QString &text)
{
    TSubnet subnet;
    subnet.SetSubnetText(text);
    return subnet;
}

TSubnetList SubnetListFromTexts(const QStringList &texts)
{
    TSubnetList subnets;
    subnets.reserve(texts.size());
    for (const QString &text : texts)
        subnets.append(TSubnet::FromText(text));
    return subnets;
}

QStringList SubnetListToTexts(const TSubnetList &subnets)
{
    QStringList texts;
    texts.reserve(subnets.size());
    for (const TSubnet &subnet : subnets)
        texts.append(subnet.SubnetToText());
    return texts;
}

// ---------------------------------------------------------------------------
// Free functions

TAddressType AddressKindOfText(const QString &text)
{
    // Unlike TrySetValue nothing is trimmed here, so a leading blank makes the text atOther; IPv4
    // is also tried before IPv6.
    const auto ascii = printableAscii(beforeFirstBlank(text));
    if (!ascii || ascii->isEmpty())
        return atOther;
    if (classicInetAddr(*ascii) != kInAddrNone)
        return atIpV4;
    TIPAddressBytes bytes{};
    if (parseIPv6(*ascii, bytes))
        return atIpV6;
    return atOther;
}

bool IsIPAddressText(const QString &text)
{
    if (text.isEmpty() || text == QLatin1String("-"))
        return false;
    return AddressKindOfText(text) != atOther;
}

QString NormalizeIPAddressText(const QString &text)
{
    TIPAddress address;
    address.SetValue(text);
    return address.FAddressString;
}

uint16_t NextSequenceNumber()
{
    // Relaxed order is enough because only the counter's own value matters, not any other memory.
    uint16_t current = sequenceCounter.load(std::memory_order_relaxed);
    uint16_t next = 0;
    do {
        // After 30000 the next number is 1, so 0 is never returned. When the exchange fails,
        // compare_exchange_weak reloads current and the next number is worked out again from the
        // value another thread stored.
        next = current >= 30000 ? 1 : static_cast<uint16_t>(current + 1);
    } while (!sequenceCounter.compare_exchange_weak(current, next, std::memory_order_relaxed));
    return next;
}
