/*
 * Writes a summary table as comma-separated text, tab-delimited text or JSON, choosing the form
 * from a kind text. Text lines go through SummaryLine and QuoteSummaryCell, one visible row at a
 * time. JSON is built one row object at a time by RowJson, from the column table. Both forms
 * gather bytes in a block that WriteBlock flushes once it reaches 256 KiB, and again at the end.
 * SaveSummaryToFile renders the whole output into memory first and only then hands it to
 * ReplaceFileContent.
 */
#include "SummaryExport.h"

#include "CellFormat.h"
#include "FileReplace.h"
#include "Stream.h"

#include <QBuffer>
#include <QFileInfo>
#include <QIODevice>

#include <nlohmann/json.hpp>

#include <cstdint>

QString QuoteSummaryCell(const QString &Cell)
{
    bool quote = false;
    for (const QChar c : Cell) {
        const char16_t u = c.unicode();
        // Codes 1 to 32 cover tab, CR, LF and the blank, so a cell holding either delimiter or a
        // line break is always quoted. Code 0 alone does not trigger quoting.
        if ((u >= 1 && u <= 32) || u == u'"' || u == u',') {
            quote = true;
            break;
        }
    }
    if (!quote)
        return Cell;
    QString text = Cell;
    // Inner quotes are doubled before enclosing. For example, a"b becomes "a""b".
    text.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString SummaryLine(const QStringList &Cells, bool TabDelimited)
{
    QString line;
    for (qsizetype i = 0; i < Cells.size(); ++i) {
        if (i > 0)
            line += TabDelimited ? QLatin1Char('\t') : QLatin1Char(',');
        line += QuoteSummaryCell(Cells[i]);
    }
    return line;
}

TSummaryExportKind SummaryExportKind(const QString &Kind)
{
    const QString kind = Kind.toLower();
    if (kind == QLatin1String("csv"))
        return TSummaryExportKind::Comma;
    if (kind == QLatin1String("json"))
        return TSummaryExportKind::Json;
    // Any other text falls to tab-delimited, the empty text and "txt" included.
    return TSummaryExportKind::Tab;
}

bool IsTabDelimitedKind(const QString &Kind)
{
    return SummaryExportKind(Kind) == TSummaryExportKind::Tab;
}

namespace {

using json = nlohmann::ordered_json;

// Writes a block once it is large, or at the end.
void WriteBlock(QIODevice &Device, QByteArray &Block, bool Last)
{
    // A short write raises EStreamError with the device's reason. Without Last, a block under 256
    // KiB just keeps growing.
    if (Block.size() < 256 * 1024 && !Last)
        return;
    if (Device.write(Block) != Block.size())
        throw EStreamError(Device.errorString());
    Block.clear();
}

QByteArray JsonText(const json &Value)
{
    // Dumps on one line with no indent and no ASCII escaping. Invalid UTF-8 in a text is replaced
    // rather than raising.
    return QByteArray::fromStdString(Value.dump(-1, ' ', false, json::error_handler_t::replace));
}

json TextOrNull(const QString &Text)
{
    // An empty text becomes JSON null, not "".
    return Text.isEmpty() ? json() : json(Text.toStdString());
}

json RowJson(const TSummaryRow &Row)
{
    json row = json::object();
    for (const TSummaryColumn &column : SummaryColumns()) {
        const std::optional<double> value = column.Value(Row);
        // ordered_json keeps insertion order, so the members follow the column table order.
        json &member = row[column.Key];
        // A missing value is null; an empty time text also becomes null through TextOrNull.
        // Decimals-0 columns are written as truncated integers, the same as their cell text; the
        // others are written as the full double.
        if (!value)
            member = nullptr;
        else if (column.Kind == TSummaryValueKind::Time)
            member = TextOrNull(IsoLocalTimeText(*value));
        else if (column.Decimals == 0)
            member = static_cast<std::int64_t>(*value);
        else
            member = *value;
    }
    return row;
}

// The document is written row by row, one row a line, so that half a million
// rows need no document tree in memory.
void WriteSummaryJson(const TSummaryTable &Table, QIODevice &Device)
{
    const TSummaryInfo &info = Table.Info();
    QByteArray block = "{\n \"target\": " + JsonText(TextOrNull(info.Target)) + ",\n \"host\": "
                       + JsonText(TextOrNull(info.Host)) + ",\n \"period_minutes\": " + JsonText(info.PeriodMinutes)
                       + ",\n \"normalized\": " + JsonText(info.Normalized) + ",\n \"rows\": [";
    bool first = true;
    // Row 0 is the header and is skipped. Rows of plain texts have no DataRow and are left out
    // too.
    for (int r = 1; r < Table.RowCount(); ++r) {
        const TSummaryRow *data = Table.DataRow(r);
        if (!data)
            continue;
        // The comma goes before every row but the first, so the array never has a trailing comma.
        block += first ? "\n  " : ",\n  ";
        block += JsonText(RowJson(*data));
        first = false;
        WriteBlock(Device, block, false);
    }
    // With no data rows the array closes at once as "rows": [].
    block += first ? "]\n}\n" : "\n ]\n}\n";
    WriteBlock(Device, block, true);
}

} // namespace

void WriteSummary(const TSummaryTable &Table, const QString &Kind, QIODevice &Device)
{
    const TSummaryExportKind kind = SummaryExportKind(Kind);
    if (kind == TSummaryExportKind::Json) {
        WriteSummaryJson(Table, Device);
        return;
    }
    const bool tabs = kind == TSummaryExportKind::Tab;
    QByteArray block;
    // Every visible row is written, the header included. The Last flag on the final row flushes
    // what remains. A table of zero rows writes nothing.
    for (int row = 0; row < Table.RowCount(); ++row) {
        block += SummaryLine(Table.Row(row), tabs).toUtf8();
        block += "\r\n";
        WriteBlock(Device, block, row + 1 == Table.RowCount());
    }
}

void SaveSummaryToFile(const TSummaryTable &Table, const QString &FileName, const QString &Kind)
{
    QBuffer text;
    // The whole output is gathered in the buffer's own byte array. A stream error in WriteSummary
    // is therefore raised before the file is touched.
    text.open(QIODevice::WriteOnly);
    WriteSummary(Table, Kind, text);
    try {
        ReplaceFileContent(FileName, text.data());
    } catch (const EFileReplaceError &e) {
        // Whatever failed, the message names the file asked for.
        throw EFCreateError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(QFileInfo(FileName).absoluteFilePath(), e.Reason()));
    }
}
