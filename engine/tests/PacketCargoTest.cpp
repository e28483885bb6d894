#include "PacketCargo.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace {

QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (const int v : values)
        bytes.append(static_cast<char>(v));
    return bytes;
}

struct TCargoCase
{
    const char *Template;
    qint32 Sample;
    qint32 Hop;
    quint16 Seq;
    QByteArray Expected;
};

TEST(CargoTemplate, ExpandsEveryRuleByteExact)
{
    const std::vector<TCargoCase> cases = {
        // Plain text and the character escapes.
        {"abc", 0, 0, 0, "abc"},
        {"A\\x41\\065\\\\B", 0, 0, 0, "AAA\\B"},
        {"\\r\\n", 0, 0, 0, "\r\n"},
        {"\\xfF\\x0a", 0, 0, 0, Bytes({0xFF, 0x0A})},
        {"\\300", 0, 0, 0, Bytes({300 & 0xFF})},
        {"\\999", 0, 0, 0, Bytes({999 & 0xFF})},
        // Escape letters compare exactly: these are "anything else".
        {"\\X41", 0, 0, 0, "X41"},
        {"\\R\\N", 0, 0, 0, "RN"},
        {"\\q", 0, 0, 0, "q"},
        {"\\xg1", 0, 0, 0, "xg1"},
        {"\\12", 0, 0, 0, "12"},
        {"\\x4", 0, 0, 0, "x4"},
        // Decimal tokens, names in any ASCII case.
        {"\\SAMPLENUM abc", 7, 0, 0, "7 abc"},
        {"\\samplenum", -12, 0, 0, "-12"},
        {"\\HopNum/\\SEQNUM", 0, 9, 31000, "9/31000"},
        // Bit fields with their default widths.
        {"\\SAMPLENUM_BIN", 258, 0, 0, Bytes({0, 0, 1, 2})},
        {"\\SEQNUM_BIN", 0, 0, 0x1234, Bytes({0x12, 0x34})},
        {"\\HOPNUM_BIN", 0, 5, 0, Bytes({5})},
        // Widths: ceil(width / 8) bytes, least significant first, of the
        // value's low bits (the network-order values read reversed).
        {"\\SEQNUM_BIN:08", 0, 0, 0x1234, Bytes({0x12})},
        {"\\SEQNUM_BIN:32", 0, 0, 0x1234, Bytes({0x12, 0x34, 0, 0})},
        {"\\HOPNUM_BIN:16", 0, 0x105, 0, Bytes({0x05, 0x01})},
        {"\\HOPNUM_BIN:04", 0, 0xFF, 0, Bytes({0x0F})},
        {"\\HOPNUM_BIN:12", 0, 0xFFFF, 0, Bytes({0xFF, 0x0F})},
        {"\\SAMPLENUM_BIN:00", 258, 0, 0, Bytes({0, 0, 1, 2})},
        {"\\SAMPLENUM_BIN:16x", 0x01020304, 0, 0, Bytes({0x01, 0x02, 'x'})},
        // Widths above 32 read no more than the four value bytes.
        {"\\SAMPLENUM_BIN:99", 0x01020304, 0, 0, Bytes({1, 2, 3, 4})},
        {"\\HOPNUM_BIN:40", 0, 7, 0, Bytes({7, 0, 0, 0})},
        // Reference bytes: 255 when there is none; at most 8 bits.
        {"\\BYTE0003", 0, 0, 0, Bytes({255})},
        {"\\byte0000:16", 0, 0, 0, Bytes({255})},
        {"\\BYTE12", 0, 0, 0, "BYTE12"},
        // OR combines the next piece with the last byte produced.
        {"\\HOPNUM_BIN\\OR\\x80", 0, 5, 0, Bytes({0x85})},
        {"ab\\orcd", 0, 0, 0, Bytes({'a', 'b' | 'c', 'd'})},
        {"\\x01\\OR\\SEQNUM_BIN", 0, 0, 0x1234, Bytes({0x13, 0x34})},
        {"abc\\OR", 0, 0, 0, "abc"},
        // Guards: OR at the start steps back nowhere; a trailing backslash
        // stays; non-ASCII letters never fold into a token name.
        {"\\OR\\x41", 0, 0, 0, "A"},
        {"\\OR", 0, 0, 0, ""},
        {"ab\\", 0, 0, 0, "ab\\"},
        {"\\", 0, 0, 0, "\\"},
        {"\\\xC5\xBF"
         "amplenum",
         3, 0, 0,
         "\xC5\xBF"
         "amplenum"},
        {"\\\xC4\xB1\x62yte0001", 0, 0, 0, "\xC4\xB1\x62yte0001"},
        // UTF-8 text is copied as it is.
        {"\xC3\xA4\\q\xE2\x82\xAC", 0, 0, 0, "\xC3\xA4q\xE2\x82\xAC"},
    };
    for (const TCargoCase &c : cases) {
        EXPECT_EQ(ExpandCargoTemplate(c.Template, c.Sample, c.Hop, c.Seq).toHex(' '), c.Expected.toHex(' '))
            << "template " << c.Template;
    }
}

TEST(CargoTemplate, ReferenceBytesFeedByteTokens)
{
    const QByteArray reference = Bytes({0x10, 0x20, 0xF3});
    EXPECT_EQ(ExpandCargoTemplate("\\BYTE0000\\BYTE0002\\BYTE0003", 0, 0, 0, reference), Bytes({0x10, 0xF3, 0xFF}));
    EXPECT_EQ(ExpandCargoTemplate("\\BYTE0002:04", 0, 0, 0, reference), Bytes({0x03}));
}

TEST(CargoTemplate, AWidthThatIsNoNumberFails)
{
    for (const char *text : {"\\HOPNUM_BIN:x1", "\\SEQNUM_BIN:", "\\SAMPLENUM_BIN:-1", "\\BYTE0001:1x"})
        EXPECT_THROW(ExpandCargoTemplate(text, 1, 1, 1), ECargoTemplateError) << text;
    // A single digit at the end is a width.
    EXPECT_EQ(ExpandCargoTemplate("\\HOPNUM_BIN:8", 0, 9, 0), Bytes({9}));
}

TEST(PayloadFill, RepeatsTheCargoAndCutsTheLast)
{
    std::vector<quint8> area(10, 0xEE);
    FillPayload(area, {}, true, 7, 1, 1);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(area.data()), 10), "7 abcdefgh");

    std::vector<quint8> longer(60);
    FillPayload(longer, {}, false, 12, 1, 1);
    const QByteArray once = "12 abcdefghijklmnopqrstuvw";
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(longer.data()), 60), (once + once + once).left(60));

    std::vector<quint8> raw(7);
    FillPayload(raw, "\\xAB", false, 0, 0, 0); // not a template: bytes as they are
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(raw.data()), 7), "\\xAB\\xA");

    std::vector<quint8> bin(5);
    FillPayload(bin, "\\HOPNUM_BIN\\x00", true, 0, 3, 0);
    EXPECT_EQ(std::vector<quint8>(bin.begin(), bin.end()), (std::vector<quint8>{3, 0, 3, 0, 3}));
}

TEST(PayloadFill, AnEmptyExpansionLeavesTheAreaZeroFilled)
{
    std::vector<quint8> area(16, 0xEE);
    FillPayload(area, "\\OR", true, 1, 1, 1);
    EXPECT_EQ(area, std::vector<quint8>(16, 0));
    std::vector<quint8> none;
    FillPayload(none, "abc", true, 1, 1, 1); // nothing to fill
}

TEST(InternetChecksum, KnownVectors)
{
    const std::vector<quint8> rfc1071 = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
    EXPECT_EQ(InternetChecksum(rfc1071), 0x220D);
    EXPECT_EQ(InternetChecksum({}), 0xFFFF);
    // An odd last byte is padded with zero.
    const std::vector<quint8> odd = {0x12, 0x34, 0x56};
    EXPECT_EQ(InternetChecksum(odd), static_cast<quint16>(~(0x1234 + 0x5600) & 0xFFFF));
    // Carries fold back in (twice for long runs of 0xFF).
    const std::vector<quint8> ones(4000, 0xFF);
    EXPECT_EQ(InternetChecksum(ones), 0x0000);

    // An ICMP echo request with its checksum in place verifies to zero.
    std::vector<quint8> echo = {8, 0, 0, 0, 0x12, 0x34, 0x00, 0x01, 'a', 'b', 'c'};
    const quint16 sum = InternetChecksum(echo);
    echo[2] = static_cast<quint8>(sum >> 8);
    echo[3] = static_cast<quint8>(sum & 0xFF);
    EXPECT_EQ(InternetChecksum(echo), 0);
}

TEST(SocketErrorText, TableAndFallback)
{
    EXPECT_EQ(SocketErrorText(0), "No Error");
    EXPECT_EQ(SocketErrorText(10013), "Permission denied");
    EXPECT_EQ(SocketErrorText(10060), "Connection timed out");
    EXPECT_EQ(SocketErrorText(11004), "No Data");
    EXPECT_EQ(SocketErrorText(10000), "WinSock error 10000");
    EXPECT_EQ(SocketErrorText(-3), "WinSock error -3");
    EXPECT_EQ(SocketErrorFromErrno(EINTR), 10004);
    EXPECT_EQ(SocketErrorFromErrno(ETIMEDOUT), 10060);
    EXPECT_EQ(SocketErrorFromErrno(EACCES), 10013);
    EXPECT_EQ(SocketErrorFromErrno(EIO), EIO);
}

} // namespace
