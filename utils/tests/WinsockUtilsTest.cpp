/*
 * Unit tests pin down how the address helpers behave: TIPAddress parsing of IPv4 (including the
 * older inet_aton-style numeric forms) and IPv6 text, its ordering, byte copying and sockaddr
 * conversion; TSubnet parsing, printing and matching; and the NextSequenceNumber counter. Most
 * tests are table-driven and loop over cases under SCOPED_TRACE, so a failure names its input. A
 * parsed address is checked through three views that must agree: AddressType, the socket family in
 * FAddressType, and the canonical FAddressString, which must read back into the same bytes. A
 * seeded random test combines fragments to check these round-trip invariants on inputs that no
 * table lists.
 */
#include "WinsockUtils.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/un.h>

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

// Builds a QString with an embedded NUL character between two Latin-1 parts, so tests can check
// that parsing does not stop at the NUL, as C string handling would, and accept only the prefix.
QString withNul(const char *before, const char *after)
{
    return QString::fromLatin1(before) + QChar(0) + QString::fromLatin1(after);
}

// Each case gives the input, its kind and its canonical text. In the numeric IPv4 forms the last
// part fills all remaining low bytes: "1.2.3" puts 3 in the fourth byte, and "1.16777215" spreads
// 0xffffff over the last three. A leading 0 means octal, so "010" is 8, and a lone number is the
// whole 32-bit value, 167772161 being 10*2^24+1. Leading blanks are skipped, and the text after
// the first blank that follows the address is ignored.
TEST(IPAddressTest, ParsesClassicIPv4AndIPv6Forms)
{
    struct Case
    {
        QString text;
        TAddressType type;
        const char *canonical;
    };
    const Case cases[] = {
        {"10.1", atIpV4, "10.0.0.1"},
        {"0x0a.0.0.1", atIpV4, "10.0.0.1"},
        {"0X7F.1", atIpV4, "127.0.0.1"},
        {"010.0.0.1", atIpV4, "8.0.0.1"},
        {"1.2.3", atIpV4, "1.2.0.3"},
        {"1.2.65535", atIpV4, "1.2.255.255"},
        {"1.16777215", atIpV4, "1.255.255.255"},
        {"167772161", atIpV4, "10.0.0.1"},
        {"0", atIpV4, "0.0.0.0"},
        {"0xfffffffe", atIpV4, "255.255.255.254"},
        {"255.255.255.255", atIpV4, "255.255.255.255"},
        {"  192.168.1.10 (router)", atIpV4, "192.168.1.10"},
        {"\t10.0.0.1\r\n", atIpV4, "10.0.0.1"},
        {"::1", atIpV6, "::1"},
        {"FE80:0:0:0:0:0:0:1", atIpV6, "fe80::1"},
        {"::ffff:1.2.3.4", atIpV6, "::ffff:1.2.3.4"},
        {"2001:db8::1 host name", atIpV6, "2001:db8::1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        TIPAddress a;
        ASSERT_TRUE(a.TrySetValue(c.text));
        EXPECT_EQ(a.AddressType(), c.type);
        // FAddressType holds the socket family, AF_INET or AF_INET6, matching the kind.
        EXPECT_EQ(a.FAddressType, c.type == atIpV4 ? AF_INET : AF_INET6);
        EXPECT_EQ(a.FAddressString, QString::fromLatin1(c.canonical));
        // The free NormalizeIPAddressText must give the same canonical text as parsing into a
        // TIPAddress.
        EXPECT_EQ(NormalizeIPAddressText(c.text), QString::fromLatin1(c.canonical));
        // The canonical text reads back into the same bytes.
        TIPAddress again = TIPAddress::FromText(a.FAddressString);
        EXPECT_EQ(again.AddressType(), c.type);
        // byteCount limits the comparison to the family's address length, 4 or 16 bytes, so any
        // stale bytes after it do not matter.
        EXPECT_EQ(std::memcmp(again.FAddressBytes.data(), a.FAddressBytes.data(), static_cast<size_t>(a.byteCount())),
                  0);
    }
}

// Text from users and settings files: every one of these must fail cleanly,
// leaving no address, and never crash or read past the text.
TEST(IPAddressTest, HostileTextsFailWithoutAddressOrCrash)
{
    // Refusals covered include octal parts with the digit 8, parts too wide for their bytes, stray
    // or trailing dots, an IPv6 zone index, host names, embedded NULs, non-ASCII digits and
    // control characters, and 100000-character inputs.
    const QString hostile[] = {
        "",
        "   ",
        "-",
        "300.1.1.1",
        "1.2.3.256",
        "256.1",
        "1.16777216",
        "1.2.65536",
        "4294967296",
        "99999999999999999999999999999",
        "0xffffffff", // INADDR_NONE, indistinguishable from failure
        "0x100000000",
        "1.2.3.4.",
        "1.2.3.4.5",
        "1..2",
        ".1",
        "1.",
        "08.1.1.1",
        "0x",
        "0x.1",
        "1.2.3.4x",
        "+1.2.3.4",
        "-1.2.3.4",
        "fe80::1%eth0",
        ":::",
        "1:2:3:4:5:6:7:8:9",
        "12345::1",
        "host.example.com",
        withNul("10.0.0.1", "junk"),
        withNul("10.0", ".0.1"),
        QString::fromUtf8("10.0.0.\u00e91"),
        QString::fromUtf8("\uff11.2.3.4"), // full-width digit
        "1.2\x01.3.4",
        QString(100000, QLatin1Char('1')),
        QString(100000, QLatin1Char(':')),
        QString(100000, QLatin1Char('.')),
        QStringLiteral("0x") + QString(100000, QLatin1Char('0')) + QStringLiteral("g"),
    };
    for (const QString &text : hostile) {
        SCOPED_TRACE(text.left(40).toStdString());
        // The address starts valid, so the checks below show that a failed TrySetValue clears it
        // rather than keeping 1.2.3.4.
        TIPAddress a = TIPAddress::FromText(QStringLiteral("1.2.3.4"));
        EXPECT_FALSE(a.TrySetValue(text));
        EXPECT_EQ(a.AddressType(), atOther);
        EXPECT_EQ(a.FAddressType, 0);
        EXPECT_TRUE(a.FAddressString.isEmpty());
        EXPECT_TRUE(a.AsString().isEmpty());
        EXPECT_EQ(a.byteCount(), 0);
        // The free helpers must agree with the member parser on every refusal.
        EXPECT_EQ(AddressKindOfText(text), atOther);
        EXPECT_FALSE(IsIPAddressText(text));
        // SetValue is the throwing form, and its message is the whole text followed by " is not an
        // IP Address". Any other exception type escapes this catch and fails the test.
        try {
            a.SetValue(text);
            ADD_FAILURE() << "SetValue accepted the text";
        } catch (const EIPAddressInvalid &e) {
            EXPECT_EQ(e.Message(), text + QStringLiteral(" is not an IP Address"));
        }
        EXPECT_THROW(NormalizeIPAddressText(text), EIPAddressInvalid);
    }
}

TEST(IPAddressTest, AddressKindOfTextLooksOnlyBeforeTheFirstBlank)
{
    const std::pair<QString, TAddressType> cases[] = {
        {"10.1", atIpV4},
        {"10.0.0.1 gateway", atIpV4},
        {"::1", atIpV6},
        {"fe80::1 (link)", atIpV6},
        {" 10.0.0.1", atOther}, // not trimmed first
        {"255.255.255.255", atOther},
        {"name 10.0.0.1", atOther},
        {"-", atOther},
    };
    for (const auto &[text, kind] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(AddressKindOfText(text), kind);
        // IsIPAddressText is expected to be true exactly when the kind is not atOther.
        EXPECT_EQ(IsIPAddressText(text), kind != atOther);
    }
}

TEST(IPAddressTest, ComparesByFamilyThenUnsignedBytes)
{
    struct Case
    {
        const char *a;
        const char *b;
        int expected;
    };
    const Case cases[] = {
        {"10.0.0.2", "10.0.0.10", -1},       // unlike the texts
        {"128.0.0.0", "127.255.255.255", 1}, // bytes are unsigned
        {"10.0.0.1", "10.1", 0},
        {"255.255.255.255", "::", -1}, // every IPv4 before every IPv6
        {"::1", "0.0.0.0", 1},
        {"::ff", "::1:0", -1},
        {"ff00::", "fe80::1", 1},
        {"fe80::1", "FE80::0001", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const TIPAddress a = TIPAddress::FromText(QString::fromLatin1(c.a));
        const TIPAddress b = TIPAddress::FromText(QString::fromLatin1(c.b));
        EXPECT_EQ(a.Compare(b), c.expected);
        // Swapping the operands must flip the sign, which std::sort below relies on.
        EXPECT_EQ(b.Compare(a), -c.expected);
        // The QString overloads of Compare and Equals must give the same results as comparing
        // against the parsed address.
        EXPECT_EQ(a.Compare(QString::fromLatin1(c.b)), c.expected);
        EXPECT_EQ(a.Equals(b), c.expected == 0);
        EXPECT_EQ(a.Equals(QString::fromLatin1(c.b)), c.expected == 0);
        EXPECT_EQ(a < b, c.expected < 0);
        EXPECT_EQ(a == b, c.expected == 0);
    }

    const TIPAddress ten = TIPAddress::FromText(QStringLiteral("10.0.0.1"));
    // A valid address is expected to compare before text that does not parse, and never to equal
    // it.
    EXPECT_EQ(ten.Compare(QStringLiteral("not an address")), -1);
    EXPECT_FALSE(ten.Equals(QStringLiteral("")));

    // An IPv4 address compares only its four bytes, whatever an earlier IPv6
    // value left behind.
    TIPAddress reused = TIPAddress::FromText(QStringLiteral("ffff:ffff:ffff:ffff::"));
    // The previous value set the first eight bytes to ff, and the four IPv4 bytes overwrite only
    // bytes 0 to 3. Bytes 4 to 7 still hold ff, so equality would fail if the IPv4 comparison read
    // more than four bytes.
    reused.SetIPv4Value(ten.IPv4Value());
    EXPECT_EQ(reused.FAddressString, QStringLiteral("10.0.0.1"));
    EXPECT_TRUE(reused.Equals(ten));
    EXPECT_TRUE(ten.Equals(reused));

    std::vector<TIPAddress> list;
    for (const char *t : {"::1", "10.0.0.10", "10.0.0.2", "1.2.3.4"})
        list.push_back(TIPAddress::FromText(QString::fromLatin1(t)));
    // std::sort uses operator<, so IPv4 addresses come first in byte order and "::1" comes last.
    std::sort(list.begin(), list.end());
    QStringList sorted;
    for (const TIPAddress &a : list)
        sorted << a.FAddressString;
    EXPECT_EQ(sorted, QStringList({"1.2.3.4", "10.0.0.2", "10.0.0.10", "::1"}));
}

// Only the 169.254 prefix and fe80 as the first group are expected to be link-local. fe81::1 and
// fec0::1 are not, and neither is an address parsed from empty text.
TEST(IPAddressTest, LinkLocal)
{
    const std::pair<const char *, bool> cases[] = {
        {"169.254.0.5", true}, {"169.253.0.5", false}, {"254.169.0.5", false},
        {"fe80::1", true},     {"fe81::1", false},     {"fec0::1", false},
        {"", false},
    };
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(TIPAddress::FromText(QString::fromLatin1(text)).IsLinkLocal(), expected);
    }
}

TEST(IPAddressTest, CopiesExactlyTheAddressBytes)
{
    // IPv4 value in memory order is the network-order value of the socket API.
    TIPAddress a;
    a.SetIPv4Value(inet_addr("192.0.2.7"));
    EXPECT_EQ(a.FAddressString, QStringLiteral("192.0.2.7"));
    EXPECT_EQ(a.IPv4Value(), inet_addr("192.0.2.7"));

    std::array<uint8_t, 20> buffer;
    // The 0xEE fill marks untouched bytes, so any write past the address length shows up.
    buffer.fill(0xEE);
    a.CopyBytesTo(buffer.data());
    EXPECT_EQ(buffer[0], 192);
    EXPECT_EQ(buffer[3], 7);
    EXPECT_EQ(buffer[4], 0xEE); // nothing past the four bytes

    const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};
    // CopyFrom takes the raw bytes and the kind, and it also rebuilds the canonical text.
    a.CopyFrom(v6, atIpV6);
    EXPECT_EQ(a.AddressType(), atIpV6);
    EXPECT_EQ(a.FAddressString, QStringLiteral("2001:db8::42"));
    buffer.fill(0xEE);
    a.CopyBytesTo(buffer.data());
    EXPECT_EQ(std::memcmp(buffer.data(), v6, 16), 0);
    EXPECT_EQ(buffer[16], 0xEE);

    // With atOther the previous value stays, text included.
    a.CopyFrom(v6, atOther); // takes nothing
    EXPECT_EQ(a.FAddressString, QStringLiteral("2001:db8::42"));

    const uint8_t v4[4] = {10, 0, 0, 9};
    a.CopyFrom(v4, atIpV4);
    EXPECT_EQ(a.FAddressString, QStringLiteral("10.0.0.9"));

    // Clear resets the kind and the text but leaves FAddressBytes as they were. CopyBytesTo then
    // writes nothing at all, as the untouched buffer shows.
    a.Clear();
    EXPECT_EQ(a.AddressType(), atOther);
    EXPECT_TRUE(a.FAddressString.isEmpty());
    EXPECT_EQ(a.FAddressBytes[3], 9); // the bytes stay
    buffer.fill(0xEE);
    a.CopyBytesTo(buffer.data());
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xEE; }));
}

// toSockAddr writes the family, the port in network order and the address, and returns the size of
// that family's structure. setFromSockAddr reads the same fields back, including the port.
TEST(IPAddressTest, SocketAddressRoundTrip)
{
    for (const char *text : {"192.0.2.1", "2001:db8::5"}) {
        SCOPED_TRACE(text);
        const TIPAddress a = TIPAddress::FromText(QString::fromLatin1(text));
        // The storage is left uninitialised, so the checks depend on toSockAddr writing every
        // field they read.
        sockaddr_storage storage;
        const socklen_t length = a.toSockAddr(storage, 33434);
        char printed[INET6_ADDRSTRLEN] = {};
        if (a.AddressType() == atIpV4) {
            ASSERT_EQ(length, sizeof(sockaddr_in));
            const auto *in = reinterpret_cast<const sockaddr_in *>(&storage);
            EXPECT_EQ(in->sin_family, AF_INET);
            EXPECT_EQ(ntohs(in->sin_port), 33434);
            inet_ntop(AF_INET, &in->sin_addr, printed, sizeof printed);
        } else {
            ASSERT_EQ(length, sizeof(sockaddr_in6));
            const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&storage);
            EXPECT_EQ(in6->sin6_family, AF_INET6);
            EXPECT_EQ(ntohs(in6->sin6_port), 33434);
            inet_ntop(AF_INET6, &in6->sin6_addr, printed, sizeof printed);
        }
        // inet_ntop printing the input text shows that the byte layout matches the socket API.
        EXPECT_STREQ(printed, text);

        TIPAddress back;
        uint16_t port = 0;
        ASSERT_TRUE(back.setFromSockAddr(reinterpret_cast<const sockaddr *>(&storage), length, &port));
        EXPECT_EQ(port, 33434);
        EXPECT_TRUE(back.Equals(a));
        EXPECT_EQ(back.FAddressString, a.FAddressString);
        // Too short for the family: refused.
        EXPECT_FALSE(back.setFromSockAddr(reinterpret_cast<const sockaddr *>(&storage), length - 1));
        EXPECT_EQ(back.AddressType(), atOther);
    }

    // An AF_UNIX address has no IP family, so it is refused and clears the address set just
    // before.
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    TIPAddress a = TIPAddress::FromText(QStringLiteral("10.0.0.1"));
    EXPECT_FALSE(a.setFromSockAddr(reinterpret_cast<const sockaddr *>(&local), sizeof local));
    EXPECT_EQ(a.AddressType(), atOther);
    EXPECT_FALSE(a.setFromSockAddr(nullptr, 0));

    sockaddr_storage storage;
    // The 0xAB fill shows that an empty address still writes the family as 0, even though it
    // returns length 0.
    std::memset(&storage, 0xAB, sizeof storage);
    EXPECT_EQ(TIPAddress().toSockAddr(storage), 0u);
    EXPECT_EQ(storage.ss_family, 0);
}

// Holds an input text, the text SubnetToText must print for it, the addresses it must match and
// those it must not match.
struct SubnetCase
{
    const char *text;
    const char *printed;
    std::vector<const char *> inside;
    std::vector<const char *> outside;
};

TEST(SubnetTest, ParsesPrintsAndMatches)
{
    const SubnetCase cases[] = {
        {"10.0.0.0/8", "10.0.0.0/8", {"10.200.3.4", "10.0.0.0"}, {"11.0.0.1", "::1", ""}},
        {"10.0.0.0/255.0.0.0", "10.0.0.0/8", {"10.200.3.4"}, {"11.0.0.1"}},
        {"10.0.0.0", "10.0.0.0", {"10.0.0.0"}, {"10.0.0.1"}},
        {"10.0.0.0/255.0.255.0", "10.0.0.0/255.0.255.0", {"10.9.0.7"}, {"10.0.1.0"}},
        {"10.0.0.0/40", "10.0.0.0", {"10.0.0.0"}, {"10.0.0.1"}},
        {"10.0.0.0/128", "10.0.0.0", {"10.0.0.0"}, {"10.0.0.1"}},
        {"10.0.0.0/0", "10.0.0.0/0", {"1.2.3.4", "255.255.255.255"}, {"::"}},
        {"10.1.2.3/ 16", "10.1.2.3/16", {"10.1.99.1"}, {"10.2.2.3"}},
        {"10.0.0.0/8/9", "10.0.0.0", {"10.0.0.0"}, {"10.0.0.1"}},
        {" 192.168.0.0 /24", "192.168.0.0/24", {"192.168.0.77"}, {"192.168.1.0"}},
        {"fe80::/10", "fe80::/10", {"fe80::1", "febf::1"}, {"fec0::1", "10.0.0.1"}},
        {"fe80::/ffff:ffff::", "fe80::/32", {"fe80::9"}, {"fe80:1::"}},
        {"2001:db8::/127", "2001:db8::/127", {"2001:db8::1"}, {"2001:db8::2"}},
        {"2001:db8::/128", "2001:db8::", {"2001:db8::"}, {"2001:db8::1"}},
        // Masks of the other family, or not masks at all, match nothing and
        // print as given so that they read back the same.
        {"10.0.0.0/ffff::", "10.0.0.0/ffff::", {}, {"10.0.0.1", "ffff::"}},
        {"fe80::/255.255.0.0", "fe80::/255.255.0.0", {}, {"fe80::1", "255.255.0.0"}},
        {"10.0.0.0/zzzz", "10.0.0.0/zzzz", {}, {"10.0.0.0", "1.2.3.4"}},
        {"", "", {}, {"10.0.0.1", "::1", ""}},
    };
    for (const SubnetCase &c : cases) {
        SCOPED_TRACE(c.text);
        // Start from a different subnet: nothing of it may leak into the result.
        TSubnet s = TSubnet::FromText(QStringLiteral("255.255.0.0/16"));
        s.SetSubnetText(QString::fromLatin1(c.text));
        EXPECT_EQ(s.SubnetToText(), QString::fromLatin1(c.printed));
        // Parsing the printed text again must print the same and match the same addresses, so the
        // printed form can be saved and restored.
        const TSubnet reread = TSubnet::FromText(s.SubnetToText());
        EXPECT_EQ(reread.SubnetToText(), s.SubnetToText());
        for (const char *address : c.inside) {
            SCOPED_TRACE(address);
            const TIPAddress a = TIPAddress::FromText(QString::fromLatin1(address));
            EXPECT_TRUE(s.InSubnet(a));
            EXPECT_TRUE(reread.InSubnet(a));
        }
        for (const char *address : c.outside) {
            SCOPED_TRACE(address);
            const TIPAddress a = TIPAddress::FromText(QString::fromLatin1(address));
            EXPECT_FALSE(s.InSubnet(a));
            EXPECT_FALSE(reread.InSubnet(a));
        }
    }
}

// A bad mask raises EIPAddressInvalid with the mask quoted exactly as given, blanks included, and
// a bad address raises with only the address part. A trailing blank after the prefix is refused,
// though a leading one is accepted above, and so are hex and exponent forms.
TEST(SubnetTest, BadTextsRaiseAndKeepThePreviousSubnet)
{
    const std::pair<QString, QString> cases[] = {
        {"10.0.0.0/x", "\"x\" is not a valid mask"},
        {"10.0.0.0/", "\"\" is not a valid mask"},
        {"10.0.0.0/8 ", "\"8 \" is not a valid mask"},
        {"10.0.0.0/-1", "\"-1\" is not a valid mask"},
        {"10.0.0.0/-99", "\"-99\" is not a valid mask"},
        // A mask holds 128 bits: longer prefixes are refused, not written past it.
        {"10.0.0.0/129", "\"129\" is not a valid mask"},
        {"fe80::/999", "\"999\" is not a valid mask"},
        {"fe80::/  999", "\"  999\" is not a valid mask"},
        {"10.0.0.0/1e2", "\"1e2\" is not a valid mask"},
        {"10.0.0.0/0x8", "\"0x8\" is not a valid mask"},
        {"bad/8", "bad is not an IP Address"},
        {"/8", " is not an IP Address"},
        {"300.0.0.0/8", "300.0.0.0 is not an IP Address"},
        {"/", " is not an IP Address"},
    };
    for (const auto &[text, message] : cases) {
        SCOPED_TRACE(text.toStdString());
        TSubnet s = TSubnet::FromText(QStringLiteral("192.168.0.0/16"));
        try {
            s.SetSubnetText(text);
            ADD_FAILURE() << "accepted";
        } catch (const EIPAddressInvalid &e) {
            EXPECT_EQ(e.Message(), message);
        }
        EXPECT_EQ(s.SubnetToText(), QStringLiteral("192.168.0.0/16"));
        EXPECT_TRUE(s.InSubnet(TIPAddress::FromText(QStringLiteral("192.168.5.5"))));
    }
}

TEST(SubnetTest, ListTextsKeepOrderAndRaiseOnTheFirstBadEntry)
{
    // SubnetListFromTexts keeps one entry per text, in order and including the empty one, and
    // SubnetListToTexts must give the same list back. A bad entry makes the whole call throw.
    const QStringList texts = {"10.0.0.0/8", "fe80::/10", "", "192.168.1.1"};
    const TSubnetList list = SubnetListFromTexts(texts);
    ASSERT_EQ(list.size(), 4);
    EXPECT_TRUE(list[1].InSubnet(TIPAddress::FromText(QStringLiteral("fe80::7"))));
    EXPECT_EQ(SubnetListToTexts(list), texts);
    EXPECT_THROW(SubnetListFromTexts({"10.0.0.0/8", "10.0.0.0/200"}), EIPAddressInvalid);
}

// Random texts built from address fragments: parsing never fails other than
// as specified, and whatever it accepts prints canonically and reads back
// into the same value.
TEST(AddressParsersTest, RandomTextsKeepTheirInvariants)
{
    // The fragments mix pieces of valid addresses with separators, signs, blanks, a NUL, a control
    // character and a non-ASCII letter that the parsers must refuse.
    const QString fragments[] = {"0",
                                 "1",
                                 "10",
                                 "255",
                                 "256",
                                 "0x",
                                 "ff",
                                 "fe80",
                                 ".",
                                 ":",
                                 "::",
                                 "/",
                                 " ",
                                 "\t",
                                 "-",
                                 "+",
                                 "%",
                                 "128",
                                 "129",
                                 "07",
                                 "9",
                                 "zz",
                                 "\x01",
                                 QString(QChar(0)),
                                 QString::fromUtf8("\u00e9"),
                                 "4294967295"};
    // Probes of both families plus an empty address are used to check that a subnet and its
    // reparsed copy match alike.
    const std::vector<TIPAddress> probes = {TIPAddress::FromText("10.0.0.1"), TIPAddress::FromText("0.0.0.0"),
                                            TIPAddress::FromText("fe80::1"), TIPAddress::FromText("::"), TIPAddress()};
    // A fixed seed makes every run draw the same 20000 texts, so a failure can be reproduced.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pick(0, std::size(fragments) - 1);
    // From zero to nine fragments per text, so the empty text is drawn too.
    std::uniform_int_distribution<int> length(0, 9);
    for (int i = 0; i < 20000; ++i) {
        QString text;
        for (int n = length(random); n > 0; --n)
            text += fragments[pick(random)];
        SCOPED_TRACE(text.toStdString());

        TIPAddress a;
        if (a.TrySetValue(text)) {
            ASSERT_NE(a.AddressType(), atOther);
            const TIPAddress again = TIPAddress::FromText(a.FAddressString);
            ASSERT_EQ(again.AddressType(), a.AddressType());
            ASSERT_EQ(again.FAddressString, a.FAddressString);
            ASSERT_TRUE(again.Equals(a));
        } else {
            ASSERT_EQ(a.AddressType(), atOther);
            ASSERT_TRUE(a.FAddressString.isEmpty());
        }
        // Whenever AddressKindOfText names a kind, the full parser must accept the text with that
        // kind. The reverse need not hold, because TrySetValue skips leading blanks.
        const TAddressType kind = AddressKindOfText(text);
        if (kind != atOther) {
            TIPAddress b;
            ASSERT_TRUE(b.TrySetValue(text));
            ASSERT_EQ(b.AddressType(), kind);
        }

        TSubnet s;
        // Texts that raise EIPAddressInvalid are skipped, and any other exception fails the test.
        try {
            s.SetSubnetText(text);
        } catch (const EIPAddressInvalid &) {
            continue;
        }
        const TSubnet reread = TSubnet::FromText(s.SubnetToText());
        ASSERT_EQ(reread.SubnetToText(), s.SubnetToText());
        for (const TIPAddress &p : probes)
            ASSERT_EQ(reread.InSubnet(p), s.InSubnet(p)) << p.FAddressString.toStdString();
    }
}

// NextSequenceNumber is shared by the whole test process, counts up from 1 to 30000 and then
// starts again at 1.
TEST(SequenceNumberTest, WrapsAfter30000AndNeverRepeatsAcrossThreads)
{
    // Run up to the top of the range, whatever earlier calls left behind.
    uint16_t n = NextSequenceNumber();
    // At most 30000 steps reach the top from any starting value, and each step must add exactly
    // one.
    for (int i = 0; i < 30000 && n != 30000; ++i) {
        const uint16_t next = NextSequenceNumber();
        ASSERT_EQ(next, n + 1);
        n = next;
    }
    ASSERT_EQ(n, 30000);
    // After 30000 the counter wraps to 1, not to 0.
    EXPECT_EQ(NextSequenceNumber(), 1);
    EXPECT_EQ(NextSequenceNumber(), 2);

    // One full cycle shared by four threads hands out every value once.
    constexpr int kThreads = 4;
    std::vector<std::vector<uint16_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&got, t] {
            for (int i = 0; i < 30000 / kThreads; ++i)
                got[t].push_back(NextSequenceNumber());
        });
    for (std::thread &t : threads)
        t.join();
    std::set<uint16_t> seen;
    for (const auto &values : got)
        seen.insert(values.begin(), values.end());
    EXPECT_EQ(seen.size(), 30000u);
    EXPECT_EQ(*seen.begin(), 1);
    EXPECT_EQ(*seen.rbegin(), 30000);
}

} // namespace
