// tvexport resolve: host names to addresses, as the tracer's lookup gives
// them.

#include "Commands.h"

#include "CommandLine.h"
#include "Exceptions.h"
#include "ResolveHost.h"

#include <optional>

namespace {

// The "type" option offers three values with "any" as its default, and LookupTypeOfChoice maps
// them to lookup families.
TCommandDefinition ResolveCommand()
{
    return {QStringLiteral("resolve"),
            QStringLiteral("NAME..."),
            QStringLiteral("Looks up each NAME with the system resolver and prints one line per name:\n"
                           "the name and its address in canonical text, separated by a tab. A name\n"
                           "beginning with \"IPV4:\" or \"IPV6:\" is looked up in that family only,\n"
                           "whatever --type says. A name that cannot be looked up is reported on\n"
                           "standard error and the others are still looked up; the exit status is\n"
                           "then 1.\n"),
            {
                TCommandOption::Choice(
                    QStringLiteral("type"), QStringLiteral("TYPE"),
                    QStringLiteral("address family to look up: any (the system's choice, the default), ipv4 or ipv6"),
                    {QStringLiteral("any"), QStringLiteral("ipv4"), QStringLiteral("ipv6")}, QStringLiteral("any")),
            }};
}

// "ipv4" and "ipv6" pick a single family. "any", and any other text, falls through to the system's
// default family.
TDNSLookupType LookupTypeOfChoice(const QString &choice)
{
    if (choice == QLatin1String("ipv4"))
        return dlt_IPv4only;
    if (choice == QLatin1String("ipv6"))
        return dlt_IPv6only;
    return dlt_OSDefault;
}

} // namespace

int RunResolveCommand(const QStringList &args)
{
    TCommandLine line(ResolveCommand());
    // Parse gives an exit code when parsing already ended the command, for example with help or a
    // usage error. It gives nothing when the lookups should go on.
    if (const std::optional<int> done = line.Parse(args))
        return *done;
    const TDNSLookupType type = LookupTypeOfChoice(line.Choice(QStringLiteral("type")));
    if (line.Arguments().isEmpty())
        return line.UsageError(QStringLiteral("no names given"));

    // Stays 0 unless a lookup throws. A failure does not stop the loop, so every remaining name is
    // still looked up and printed.
    int exitCode = 0;
    for (const QString &name : line.Arguments()) {
        try {
            const QString address = LookupHostAddress(name, type);
            WriteText(stdout, name + QLatin1Char('\t') + address + QLatin1Char('\n'));
        } catch (const ECantLookupError &e) {
            // Flushing stdout first keeps the error line after the results already printed when
            // both streams go to the same terminal or file.
            std::fflush(stdout);
            WriteText(stderr, QStringLiteral("tvexport: %1: %2\n").arg(name, e.Message()));
            exitCode = 1;
        }
    }
    return exitCode;
}
