#pragma once

// IPv4/IPv6 address values, subnets and address-text helpers.
//
// TIPAddress is a plain value: copy it freely, each thread works on its own
// copies. Every parser here takes arbitrary user or settings text and either
// returns its documented default or raises EIPAddressInvalid.

#include "Exceptions.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <compare>
#include <cstdint>

enum TAddressType { atIpV4 = 0, atIpV6 = 1, atOther = 2 };

// The address in network byte order; IPv4 uses the first four bytes.
using TIPAddressBytes = std::array<uint8_t, 16>;

// Raised for a text that is not an address or not a mask.
TV_DECLARE_EXCEPTION(EIPAddressInvalid, Exception);

struct TIPAddress
{
    // Socket address family: AF_INET, AF_INET6, or anything else (0 after
    // Clear) for "no address".
    int32_t FAddressType = 0;
    TIPAddressBytes FAddressBytes{};
    // Canonical text, kept up to date by every operation that sets an address.
    QString FAddressString;

    // Parses the text (trimmed; anything from the first inner blank on is
    // ignored): IPv6 text first, then the classic IPv4 forms ("10.1",
    // "0x0a.0.0.1", "010.0.0.1"). On failure the address is cleared and the
    // result is false.
    bool TrySetValue(const QString &text);
    // As TrySetValue; raises EIPAddressInvalid "<text> is not an IP Address".
    void SetValue(const QString &text);
    // The parsed text, or an address without a family when it is invalid.
    static TIPAddress FromText(const QString &text);

    // IPv4 address from its four bytes as they lie in memory (network order).
    void SetIPv4Value(uint32_t value);
    // Takes 4 (atIpV4) or 16 (atIpV6) bytes from buffer; atOther takes none
    // and leaves the address as it is.
    void CopyFrom(const void *buffer, TAddressType kind);
    // Writes 4 (IPv4) or 16 (IPv6) bytes to buffer; nothing for no address.
    void CopyBytesTo(void *buffer) const;
    // No address: family 0, empty text; the bytes stay.
    void Clear();

    TAddressType AddressType() const;
    // Recomputes, stores and returns the canonical text; empty for no
    // address (FAddressString is then left as it is).
    QString AsString();
    // The first four address bytes as they lie in memory.
    uint32_t IPv4Value() const;
    // 169.254.x.x, or fe80::/16 (second byte exactly 0x80).
    bool IsLinkLocal() const;

    // -1, 0 or 1. Every IPv4 address orders before every IPv6 address;
    // otherwise the bytes compare as unsigned numbers (4 when this address is
    // IPv4, else 16). A text that does not parse compares as -1.
    int Compare(const TIPAddress &other) const;
    int Compare(const QString &text) const;
    bool Equals(const TIPAddress &other) const { return Compare(other) == 0; }
    bool Equals(const QString &text) const { return Compare(text) == 0; }

    bool operator==(const TIPAddress &other) const { return Compare(other) == 0; }
    std::weak_ordering operator<=>(const TIPAddress &other) const { return Compare(other) <=> 0; }

    // Number of address bytes: 4, 16, or 0 for no address.
    int byteCount() const;

    // Socket address structures. setFromSockAddr accepts AF_INET and AF_INET6
    // structures of sufficient length (optionally returning the port in host
    // order); anything else clears the address and gives false.
    bool setFromSockAddr(const sockaddr *address, socklen_t length, uint16_t *port = nullptr);
    bool setFromSockAddr(const sockaddr_storage &address, uint16_t *port = nullptr);
    bool setFromSockAddr(const sockaddr_in &address, uint16_t *port = nullptr);
    bool setFromSockAddr(const sockaddr_in6 &address, uint16_t *port = nullptr);
    // Zeroes storage and fills in family, port (host order) and address; the
    // result is the structure length to pass to the socket call, 0 (storage
    // zeroed) for no address.
    socklen_t toSockAddr(sockaddr_storage &storage, uint16_t port = 0) const;
};

// An address range: network address plus mask.
struct TSubnet
{
    TIPAddress FIPPart;   // the network address
    TIPAddress FMaskPart; // its bytes are the mask

    // "addr", "addr/prefix" or "addr/mask-address"; empty text gives a subnet
    // without a family. Raises EIPAddressInvalid for a bad address
    // ("<text> is not an IP Address") or a bad prefix length
    // ("\"<piece>\" is not a valid mask"; prefixes must be 0 to 128). On an
    // error the subnet keeps its previous value.
    void SetSubnetText(const QString &text);
    // "10.0.0.0/8", "10.0.0.0/255.0.255.0", or the bare address for an
    // all-ones mask; empty for a subnet without a family.
    QString SubnetToText() const;
    // Whether the address lies in the subnet (families must agree).
    bool InSubnet(const TIPAddress &address) const;

    // A subnet parsed by SetSubnetText (raising as it does).
    static TSubnet FromText(const QString &text);
};

using TSubnetList = QList<TSubnet>;

// One subnet per text, in order; the first invalid text raises its error.
TSubnetList SubnetListFromTexts(const QStringList &texts);
// The SubnetToText of each subnet, in order.
QStringList SubnetListToTexts(const TSubnetList &subnets);

// Kind of the text before its first blank (not trimmed): atIpV4 when the
// classic IPv4 parser gives an address other than 255.255.255.255 (which it
// cannot tell from failure), else atIpV6 for IPv6 text, else atOther.
TAddressType AddressKindOfText(const QString &text);
// Not empty, not "-", and AddressKindOfText gives atIpV4 or atIpV6.
bool IsIPAddressText(const QString &text);
// Canonical text of the address; raises EIPAddressInvalid when invalid.
QString NormalizeIPAddressText(const QString &text);

// Process-wide wrapping sequence number: 1, 2, ..., 30000, 1, ...
// Safe to call from several threads.
uint16_t NextSequenceNumber();
