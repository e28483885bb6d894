/*
 * Turns a host name into canonical address text with getaddrinfo, or a resolver given in its
 * place, asking once per address family. LookupHostAddress takes the families from a name prefix
 * or the lookup type, tries them in order and returns the first success. LookupInFamily formats
 * the first returned address with inet_ntop and NormalizeIPAddressText. SystemGetAddrInfo copies
 * the system's linked list into a vector so it can be freed at once, and AddrInfoErrorText builds
 * the text that each failure carries.
 */
#include "ResolveHost.h"

#include "WinsockUtils.h"

#include <arpa/inet.h>

#include <cstring>
#include <system_error>
#include <utility>

// ---------------------------------------------------------------------------
// The system resolver

TAddrInfoAnswer SystemGetAddrInfo(const QByteArray &node, const addrinfo &hints)
{
    TAddrInfoAnswer answer;
    addrinfo *list = nullptr;
    // No service is asked for; the hints choose the family and stream sockets.
    answer.Code = getaddrinfo(node.constData(), nullptr, &hints, &list);
    // errno is read straight after getaddrinfo, before another call can change it.
    if (answer.Code == EAI_SYSTEM)
        answer.SystemError = errno;
    if (answer.Code != 0)
        return answer;
    for (const addrinfo *entry = list; entry; entry = entry->ai_next) {
        // Entries with no address or one longer than sockaddr_storage are skipped, so the copy
        // never writes past `address`.
        if (!entry->ai_addr || entry->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        // Zeroed first, so bytes beyond ai_addrlen stay zero.
        sockaddr_storage address{};
        std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
        answer.Addresses.push_back(address);
    }
    freeaddrinfo(list);
    return answer;
}

QString AddrInfoErrorText(int code, int systemError)
{
    // EAI_SYSTEM keeps its cause in errno, so its text comes from the system category; other codes
    // use gai_strerror.
    const QString description = code == EAI_SYSTEM ? QString::fromStdString(std::system_category().message(systemError))
                                                   : QString::fromLocal8Bit(gai_strerror(code));
    return QStringLiteral("%1 (error %2)").arg(description).arg(code);
}

// ---------------------------------------------------------------------------
// Blocking lookup

namespace {

// The families to try for `name`, in order; strips a family prefix.
std::vector<int> LookupFamilies(QString &name, TDNSLookupType lookupType)
{
    // Example: "ipv6:host" gives prefix "IPV6:", the name becomes "host" and the only family is
    // AF_INET6. A name under five characters never matches.
    const QString prefix = name.left(5).toUpper();
    if (prefix == QLatin1String("IPV4:") || prefix == QLatin1String("IPV6:")) {
        name.remove(0, 5);
        return {prefix == QLatin1String("IPV4:") ? AF_INET : AF_INET6};
    }
    switch (lookupType) {
    case dlt_OSDefault:
        // AF_UNSPEC lets one getaddrinfo call return either family, in the system's order.
        return {AF_UNSPEC};
    case dlt_PreferIPv6:
        return {AF_INET6, AF_INET};
    case dlt_PreferIPv4:
        return {AF_INET, AF_INET6};
    case dlt_IPv6only:
        return {AF_INET6};
    case dlt_IPv4only:
        return {AF_INET};
    }
    // Reached only for a value outside the enumerators, since the switch has no default.
    throw ECantLookupError(QStringLiteral("Unknown DNS Lookup Type: %1").arg(static_cast<int>(lookupType)));
}

// The address of `name` in one family, as the system resolver's first entry
// gives it.
QString LookupInFamily(const QString &name, int family, const TAddrInfoFunction &resolver)
{
    // A name with a NUL would be cut short there and look up another host.
    if (name.contains(QChar(u'\0')))
        throw ECantLookupError(AddrInfoErrorText(EAI_NONAME));
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    // The name goes to the resolver as UTF-8 bytes.
    const TAddrInfoAnswer answer = resolver(name.toUtf8(), hints);
    if (answer.Code != 0)
        throw ECantLookupError(AddrInfoErrorText(answer.Code, answer.SystemError));
    if (answer.Addresses.empty())
        throw ECantLookupError(AddrInfoErrorText(EAI_NODATA));
    const sockaddr_storage &first = answer.Addresses.front();
    // INET6_ADDRSTRLEN holds the longest IPv6 text, and so any IPv4 text.
    char text[INET6_ADDRSTRLEN] = {};
    const char *written = nullptr;
    if (first.ss_family == AF_INET)
        written = inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(first).sin_addr, text, sizeof(text));
    else if (first.ss_family == AF_INET6)
        written = inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(first).sin6_addr, text, sizeof(text));
    // Null when the first entry is neither IPv4 nor IPv6, or inet_ntop failed.
    if (!written)
        throw ECantLookupError(AddrInfoErrorText(EAI_FAMILY));
    return NormalizeIPAddressText(QString::fromLatin1(text));
}

} // namespace

QString LookupHostAddress(const QString &name, TDNSLookupType lookupType, const TAddrInfoFunction &resolver)
{
    QString host = name;
    const std::vector<int> families = LookupFamilies(host, lookupType);
    // The conditional yields a new std::function bound to the reference, which keeps it alive
    // through the loop.
    const TAddrInfoFunction &lookup = resolver ? resolver : TAddrInfoFunction(SystemGetAddrInfo);
    QString lastError;
    for (const int family : families) {
        // Example: dlt_PreferIPv6 with no IPv6 address but an IPv4 one returns the IPv4 text; only
        // the last family's error is kept.
        try {
            return LookupInFamily(host, family, lookup);
        } catch (...) {
            lastError = ExceptionMessage(std::current_exception());
        }
    }
    // Every branch of LookupFamilies returns at least one family, so lastError holds the final
    // attempt's message.
    throw ECantLookupError(lastError);
}
