/*
 * Tests LookupHostAddress and AddrInfoErrorText against fake resolvers: a recorder that fails
 * every family with its own code, the THostTable fake, small ad hoc lambdas, and lastly the system
 * resolver on numeric addresses only. The recorder shows which families are asked, in what order
 * and with which node, while the table cases show which address comes back and in what text.
 * Errors are read through LookupError, which turns an unexpected success into a test failure.
 */
#include "ResolveHost.h"
#include "ResolverFakes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace ResolverFakes;

namespace {

// One resolver call as the recorder saw it: the node bytes and the family asked in the hints.
struct TCall
{
    std::string Node;
    int Family;
};

// A resolver that records every call and fails each family with its own
// code, so the message tells which family failed last.
struct TFailingResolver
{
    std::vector<TCall> Calls;

    // Each family gets a distinct code, so the final message tells which family was tried last;
    // under dlt_PreferIPv6 the calls are AF_INET6 then AF_INET, so the message is the text of
    // EAI_AGAIN.
    static int CodeOf(int family)
    {
        switch (family) {
        case AF_INET:
            return EAI_AGAIN;
        case AF_INET6:
            return EAI_NONAME;
        default:
            return EAI_FAIL;
        }
    }

    TAddrInfoFunction Function()
    {
        // The lambda captures this, so the TFailingResolver must outlive the function it returns;
        // each test keeps it on the stack around the lookup.
        return [this](const QByteArray &node, const addrinfo &hints) {
            // LookupHostAddress must ask for stream sockets with no flags, whatever the family.
            EXPECT_EQ(hints.ai_socktype, SOCK_STREAM);
            EXPECT_EQ(hints.ai_flags, 0);
            Calls.push_back({node.toStdString(), hints.ai_family});
            TAddrInfoAnswer answer;
            answer.Code = CodeOf(hints.ai_family);
            return answer;
        };
    }
};

// Returns the ECantLookupError message; a lookup that succeeds is a test failure and yields an
// empty string, and any other exception leaves the test.
QString LookupError(const QString &name, TDNSLookupType type, const TAddrInfoFunction &resolver)
{
    try {
        const QString address = LookupHostAddress(name, type, resolver);
        ADD_FAILURE() << "resolved to " << address.toStdString();
    } catch (const ECantLookupError &e) {
        return e.Message();
    }
    return QString();
}

} // namespace

// The families tried follow the lookup type, or only the prefix's family
// (whatever the type, also an unknown one); every attempt fails here, and the
// error is the last family's.
TEST(LookupHostAddress, FamilyOrderAndPrefixes)
{
    // 7 is not one of the listed lookup types, so the "iPv4:host" case shows a prefix decides the
    // family even where the type alone would be refused.
    const auto unknown = static_cast<TDNSLookupType>(7);
    struct TCase
    {
        const char *Name;
        TDNSLookupType Type;
        const char *Node;
        std::vector<int> Families;
    } cases[] = {
        {"host", dlt_OSDefault, "host", {AF_UNSPEC}},
        {"host", dlt_PreferIPv6, "host", {AF_INET6, AF_INET}},
        {"host", dlt_PreferIPv4, "host", {AF_INET, AF_INET6}},
        {"host", dlt_IPv6only, "host", {AF_INET6}},
        {"host", dlt_IPv4only, "host", {AF_INET}},
        {"IPV4:host", dlt_PreferIPv6, "host", {AF_INET}},
        {"ipv6:host", dlt_PreferIPv4, "host", {AF_INET6}},
        {"IpV6:host", dlt_IPv4only, "host", {AF_INET6}},
        {"iPv4:host", unknown, "host", {AF_INET}},
        {"IPV4:", dlt_OSDefault, "", {AF_INET}},
        {"IPV4 :host", dlt_IPv4only, "IPV4 :host", {AF_INET}},
        {" IPV6:host", dlt_IPv4only, " IPV6:host", {AF_INET}},
    };
    // The rows show the prefix matched in any letter case but only at the very start with no
    // space, and "IPV4:" with nothing after it still asks with an empty node.
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TFailingResolver resolver;
        const QString message = LookupError(QString::fromLatin1(c.Name), c.Type, resolver.Function());
        std::vector<int> families;
        for (const TCall &call : resolver.Calls) {
            EXPECT_EQ(call.Node, c.Node);
            families.push_back(call.Family);
        }
        EXPECT_EQ(families, c.Families);
        // Under dlt_PreferIPv4 the families are AF_INET then AF_INET6, so the expected message is
        // the text of EAI_NONAME.
        EXPECT_EQ(message, AddrInfoErrorText(TFailingResolver::CodeOf(c.Families.back())));
    }
}

TEST(LookupHostAddress, UnknownLookupTypeAsksNoResolver)
{
    // 5, 7 and 255 are all outside the known types; the error carries the number as given.
    for (const int type : {5, 7, 255}) {
        TFailingResolver resolver;
        EXPECT_EQ(LookupError(QStringLiteral("host"), static_cast<TDNSLookupType>(type), resolver.Function()),
                  QStringLiteral("Unknown DNS Lookup Type: %1").arg(type));
        EXPECT_TRUE(resolver.Calls.empty());
    }
}

// The first entry of the first family that answers, in canonical text.
TEST(LookupHostAddress, FirstAnsweringFamilyGivesCanonicalText)
{
    THostTable table;
    // "both" lists a long-form IPv6 address first, so AF_UNSPEC returns it shortened to
    // 2001:db8::a0, while dlt_PreferIPv4 asks AF_INET first and gets 198.51.100.1.
    table.Hosts = {
        {"v4only", {"192.0.2.7", "192.0.2.8"}},
        {"v6only", {"2001:db8:0:0:0:0:0:1"}},
        {"both", {"2001:0db8:0000:0000:0000:0000:0000:00a0", "198.51.100.1"}},
        {"both-v4-first", {"198.51.100.1", "2001:db8::a0"}},
    };
    // A name without an address of the asked family fails with EAI_NODATA rather than the table's
    // default.
    table.Missing = EAI_NODATA;
    struct TCase
    {
        const char *Name;
        TDNSLookupType Type;
        const char *Address;
    } cases[] = {
        {"v4only", dlt_PreferIPv6, "192.0.2.7"},
        {"v4only", dlt_OSDefault, "192.0.2.7"},
        {"v6only", dlt_PreferIPv4, "2001:db8::1"},
        {"v6only", dlt_OSDefault, "2001:db8::1"},
        {"both", dlt_OSDefault, "2001:db8::a0"},
        {"both", dlt_PreferIPv4, "198.51.100.1"},
        {"both", dlt_IPv6only, "2001:db8::a0"},
        {"both-v4-first", dlt_OSDefault, "198.51.100.1"},
        {"both-v4-first", dlt_PreferIPv6, "2001:db8::a0"},
        {"IPV6:both-v4-first", dlt_IPv4only, "2001:db8::a0"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " type " + std::to_string(c.Type));
        EXPECT_EQ(LookupHostAddress(QString::fromLatin1(c.Name), c.Type, table), QString::fromLatin1(c.Address));
    }
}

// A name with only IPv4 addresses fails under "IPV6:" with the resolver's
// message, whatever the lookup type; so do the single-family types.
TEST(LookupHostAddress, MissingFamilyFailsWithResolverMessage)
{
    THostTable table;
    table.Hosts = {{"v4only", {"192.0.2.7"}}, {"v6only", {"2001:db8::1"}}};
    table.Missing = EAI_NODATA;
    const QString expected = AddrInfoErrorText(EAI_NODATA);
    // The prefix limits the lookup to AF_INET6 under every type, so each type fails with the
    // table's Missing code.
    for (const TDNSLookupType type : {dlt_OSDefault, dlt_PreferIPv6, dlt_PreferIPv4, dlt_IPv6only, dlt_IPv4only})
        EXPECT_EQ(LookupError(QStringLiteral("IPV6:v4only"), type, table), expected) << int(type);
    EXPECT_EQ(LookupError(QStringLiteral("v4only"), dlt_IPv6only, table), expected);
    EXPECT_EQ(LookupError(QStringLiteral("v6only"), dlt_IPv4only, table), expected);
    EXPECT_EQ(LookupError(QStringLiteral("IPV4:v6only"), dlt_PreferIPv6, table), expected);
    table.Missing = EAI_SYSTEM;
    // The text for EAI_SYSTEM also takes an errno value; the table fake supplies none, so 0 is
    // expected.
    EXPECT_EQ(LookupError(QStringLiteral("nowhere"), dlt_OSDefault, table), AddrInfoErrorText(EAI_SYSTEM, 0));
}

// The resolver's odd answers are errors, not addresses: an empty list, an
// entry of another family; a name with a NUL never reaches it (it would be
// cut short there).
TEST(LookupHostAddress, OddAnswersAndNamesAreErrors)
{
    // Counts calls across both fakes, so the last check shows the name holding a NUL never reached
    // a resolver.
    int calls = 0;
    const TAddrInfoFunction empty = [&](const QByteArray &, const addrinfo &) {
        ++calls;
        return TAddrInfoAnswer{};
    };
    // An answer with no addresses and code 0 is reported as EAI_NODATA.
    EXPECT_EQ(LookupError(QStringLiteral("host"), dlt_OSDefault, empty), AddrInfoErrorText(EAI_NODATA));
    const TAddrInfoFunction unix = [&](const QByteArray &, const addrinfo &) {
        ++calls;
        TAddrInfoAnswer answer;
        sockaddr_storage address{};
        // A returned address of a family other than IPv4 or IPv6 is reported as EAI_FAMILY.
        address.ss_family = AF_UNIX;
        answer.Addresses.push_back(address);
        return answer;
    };
    EXPECT_EQ(LookupError(QStringLiteral("host"), dlt_OSDefault, unix), AddrInfoErrorText(EAI_FAMILY));
    EXPECT_EQ(calls, 2);
    // The 15 characters include a NUL after the address; the lookup fails with EAI_NONAME before
    // any call, so calls stays 2.
    EXPECT_EQ(LookupError(QString::fromUtf8("127.0.0.1\0.evil", 15), dlt_OSDefault, empty),
              AddrInfoErrorText(EAI_NONAME));
    EXPECT_EQ(calls, 2);
}

TEST(LookupHostAddress, ErrorTextNamesCodeAndDescription)
{
    // The text is the system description of the code followed by " (error N)".
    EXPECT_EQ(AddrInfoErrorText(EAI_NONAME),
              QString::fromLocal8Bit(gai_strerror(EAI_NONAME)) + QStringLiteral(" (error %1)").arg(EAI_NONAME));
    // For EAI_SYSTEM the description comes from strerror of the errno given, not from
    // gai_strerror.
    EXPECT_TRUE(AddrInfoErrorText(EAI_SYSTEM, ENOENT).startsWith(QString::fromLocal8Bit(std::strerror(ENOENT))));
}

// The system resolver itself, with numeric addresses only: they are parsed,
// never looked up.
TEST(LookupHostAddress, SystemResolverNumericAddresses)
{
    struct TCase
    {
        const char *Name;
        TDNSLookupType Type;
        const char *Address;
    } cases[] = {
        {"127.0.0.1", dlt_OSDefault, "127.0.0.1"},
        {"127.0.0.1", dlt_IPv4only, "127.0.0.1"},
        {"::1", dlt_OSDefault, "::1"},
        {"2001:DB8:0:0::00A0", dlt_OSDefault, "2001:db8::a0"},
        {"IPV6:2001:db8::0:1", dlt_IPv4only, "2001:db8::1"},
        {"ipv4:192.0.2.1", dlt_IPv6only, "192.0.2.1"},
    };
    // Upper-case and zero-padded IPv6 input comes back lower-case and compressed, and a prefix
    // again overrides the lookup type.
    for (const TCase &c : cases)
        EXPECT_EQ(LookupHostAddress(QString::fromLatin1(c.Name), c.Type), QString::fromLatin1(c.Address)) << c.Name;
}
