// tvexport cargo: previews the payload a probe would carry.

#include "Commands.h"

#include "CommandLine.h"
#include "EngineSettings.h"
#include "PacketCargo.h"

#include <QByteArray>

#include <cstdio>
#include <limits>
#include <vector>

namespace {

// The table that TCommandLine reads the arguments from and builds the help from. Sample, hop and
// seq have defaults, so Integer can read them directly. Size has none, so the command asks IsSet
// first, and its range keeps the area within TEngineLimits::MaxPacketSize.
TCommandDefinition CargoCommand()
{
    return {
        QStringLiteral("cargo"),
        QStringLiteral("[TEMPLATE]"),
        QStringLiteral("Expands a packet cargo template for one probe and prints the payload as a\n"
                       "hex dump: the offset, 16 bytes a line and their printable characters. With\n"
                       "--size the bytes fill a data area of that size as a probe's payload does:\n"
                       "the expansion repeated from the start, the last repetition cut at the end\n"
                       "(an expansion of no bytes leaves the area zero-filled). An empty or missing\n"
                       "TEMPLATE is the built-in one, \"\\SAMPLENUM abcdefghijklmnopqrstuvw\".\n"
                       "\n"
                       "Escapes: \\\\ \\r \\n \\xHH \\DDD (a byte), \\SAMPLENUM \\SEQNUM \\HOPNUM (decimal),\n"
                       "\\SAMPLENUM_BIN \\SEQNUM_BIN \\HOPNUM_BIN \\BYTEnnnn (bit fields, with an\n"
                       "optional :WW width in bits), \\OR (combine the next piece with the last\n"
                       "byte); any other \\c is c.\n"),
        {
            TCommandOption::Integer(QStringLiteral("sample"), QStringLiteral("S"),
                                    QStringLiteral("sample number, -2147483648 to 2147483647 (default 0)"),
                                    std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max(), 0),
            TCommandOption::Integer(QStringLiteral("hop"), QStringLiteral("H"),
                                    QStringLiteral("hop number, 0 to 255 (default 1)"), 0, 255, 1),
            TCommandOption::Integer(QStringLiteral("seq"), QStringLiteral("N"),
                                    QStringLiteral("sequence number, 0 to 65535 (default 1)"), 0, 65535, 1),
            TCommandOption::Integer(QStringLiteral("size"), QStringLiteral("BYTES"),
                                    QStringLiteral("size of the data area to fill, 0 to %1 (default: one expansion)")
                                        .arg(TEngineLimits::MaxPacketSize),
                                    0, TEngineLimits::MaxPacketSize),
            TCommandOption::Flag(QStringLiteral("raw"),
                                 QStringLiteral("write the bytes as they are instead of a hex dump")),
        }};
}

// Each line of 16 bytes gives the offset as 8 hex digits and each byte as " hh", then "  |", the
// printable characters and "|". "ab\n" gives one line starting "00000000  61 62 0a" and ending "
// |ab.|". Empty input gives empty text.
QString HexDump(const QByteArray &bytes)
{
    QString text;
    for (qsizetype offset = 0; offset < bytes.size(); offset += 16) {
        text += QStringLiteral("%1 ").arg(offset, 8, 16, QLatin1Char('0'));
        QString printable;
        for (qsizetype k = 0; k < 16; ++k) {
            // The extra blank between the eighth and ninth byte is written even past the end of
            // the bytes, so a short last line stays aligned.
            if (k == 8)
                text += QLatin1Char(' ');
            if (offset + k < bytes.size()) {
                const auto b = static_cast<quint8>(bytes[offset + k]);
                text += QStringLiteral(" %1").arg(b, 2, 16, QLatin1Char('0'));
                // Only 0x20 to 0x7E show as themselves; every other byte shows as '.'.
                printable += b >= 0x20 && b < 0x7F ? QChar(b) : QLatin1Char('.');
            } else {
                // Three blanks stand in for a missing byte's " hh", so the printable column starts
                // at the same place on the last line.
                text += QStringLiteral("   ");
            }
        }
        text += QStringLiteral("  |") + printable + QStringLiteral("|\n");
    }
    return text;
}

} // namespace

int RunCargoCommand(const QStringList &args)
{
    TCommandLine line(CargoCommand());
    // Help and usage errors end the command here with the code Parse returns.
    if (const std::optional<int> done = line.Parse(args))
        return *done;
    if (line.Arguments().size() > 1)
        return line.UsageError(QStringLiteral("unexpected argument '%1'").arg(line.Arguments().at(1)));
    // A missing argument and an empty one both give an empty template.
    const QByteArray cargoTemplate = line.Arguments().isEmpty() ? QByteArray() : line.Arguments().first().toUtf8();

    // The option ranges keep each value within its cast type: sample within qint32, hop 0 to 255
    // and seq 0 to 65535.
    const auto sampleNum = static_cast<qint32>(line.Integer(QStringLiteral("sample")));
    const auto hopNum = static_cast<qint32>(line.Integer(QStringLiteral("hop")));
    const auto seqNum = static_cast<quint16>(line.Integer(QStringLiteral("seq")));
    // No size: one expansion of the template.
    const qint64 size = line.IsSet(QStringLiteral("size")) ? line.Integer(QStringLiteral("size")) : -1;
    QByteArray bytes;
    // A given size is 0 or more, so -1 marks "no size". This branch replaces an empty template
    // with DefaultCargoTemplate itself. With --size, the template goes to FillPayload as it is.
    if (size < 0) {
        bytes = ExpandCargoTemplate(cargoTemplate.isEmpty() ? QByteArrayView(DefaultCargoTemplate)
                                                            : QByteArrayView(cargoTemplate),
                                    sampleNum, hopNum, seqNum);
    } else {
        // std::vector zero-fills the area, so bytes that FillPayload does not write stay zero;
        // size 0 gives an empty area and an empty dump.
        std::vector<quint8> area(static_cast<std::size_t>(size));
        FillPayload(area, cargoTemplate, true, sampleNum, hopNum, seqNum);
        // Copying the area into a QByteArray gives both branches one type for the output below.
        bytes = QByteArray(reinterpret_cast<const char *>(area.data()), static_cast<qsizetype>(area.size()));
    }

    // With --raw the bytes go to stdout unchanged; otherwise the dump goes out as UTF-8 text
    // through WriteText.
    if (line.IsSet(QStringLiteral("raw")))
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    else
        WriteText(stdout, HexDump(bytes));
    return 0;
}
