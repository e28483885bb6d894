// Address and subnet texts: TIPAddress::TrySetValue never raises;
// TSubnet::SetSubnetText raises EIPAddressInvalid only. What either accepts
// prints as a canonical text that reads back to the same value.

#include "FuzzSupport.h"

#include "WinsockUtils.h"

#include <QString>

#include <optional>

namespace {

// The subnet's text after parsing `text`, or nothing when it is refused.
std::optional<QString> SubnetText(const QString &text)
{
    // Only EIPAddressInvalid counts as a refusal. Any other exception leaves this function and the
    // target, and so is a finding.
    TSubnet subnet;
    try {
        subnet.SetSubnetText(text);
    } catch (const EIPAddressInvalid &) {
        return std::nullopt;
    }
    return subnet.SubnetToText();
}

} // namespace

TV_FUZZ_SEEDS(seeds)
{
    seeds.Add("ipv4_valid", "192.168.1.254");
    seeds.Add("ipv4_valid_classic", "0x0a.010.1");
    seeds.Add("ipv4_edge_broadcast", " 255.255.255.255 trailing words");
    seeds.Add("ipv6_valid", "fe80::1:2:3:4");
    seeds.Add("ipv6_valid_mapped", "::ffff:10.0.0.1");
    seeds.Add("ipv6_malform", "1:2:3:4:5:6:7:8:9");
    seeds.Add("subnet_valid_prefix", "10.0.0.0/8");
    seeds.Add("subnet_valid_mask", "10.0.0.0/255.0.255.0");
    seeds.Add("subnet_valid_ipv6", "2001:db8::/32");
    seeds.Add("subnet_edge_prefix_129", "2001:db8::/129");
    seeds.Add("subnet_edge_three_pieces", "10.0.0.0/8/9");
    seeds.Add("subnet_malform_prefix", "10.0.0.0/x");
    seeds.Add("subnet_malform_mask", "10.0.0.0/zzzz");
    seeds.Add("text_malform_utf8", "10.0.0.\xff\xfe/\xc3\xa9");
}

TV_FUZZ_TARGET(data, size)
{
    // QString::fromUtf8 turns invalid UTF-8 into replacement characters, so every input gives some
    // text.
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    TIPAddress address;
    // An accepted address has a canonical text. Parsing that text again must give an equal address
    // with the very same text.
    if (address.TrySetValue(text)) {
        TV_FUZZ_CHECK(address.AddressType() == atIpV4 || address.AddressType() == atIpV6);
        const QString canonical = address.FAddressString;
        TV_FUZZ_CHECK(!canonical.isEmpty());
        TIPAddress again;
        TV_FUZZ_CHECK(again.TrySetValue(canonical));
        TV_FUZZ_CHECK(again.Equals(address));
        TV_FUZZ_CHECK(again.FAddressString == canonical);
    } else {
        // A refused text leaves the address with no IP type.
        TV_FUZZ_CHECK(address.AddressType() == atOther);
    }

    // The input's own text may differ from its print. Only the print must read back to itself.
    if (const std::optional<QString> printed = SubnetText(text)) {
        const std::optional<QString> reread = SubnetText(*printed);
        TV_FUZZ_CHECK(reread && *reread == *printed);
    }
}
