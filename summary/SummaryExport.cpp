#include "SummaryExport.h"

#include "FileReplace.h"
#include "Stream.h"

#include <QBuffer>
#include <QFileInfo>
#include <QIODevice>

QString QuoteSummaryCell(const QString &Cell)
{
    bool quote = false;
    for (const QChar c : Cell) {
        const char16_t u = c.unicode();
        if ((u >= 1 && u <= 32) || u == u'"' || u == u',') {
            quote = true;
            break;
        }
    }
    if (!quote)
        return Cell;
    QString text = Cell;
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

bool IsTabDelimitedKind(const QString &Kind)
{
    return Kind.toLower() != QLatin1String("csv");
}

void WriteSummary(const TSummaryTable &Table, const QString &Kind, QIODevice &Device)
{
    const bool tabs = IsTabDelimitedKind(Kind);
    QByteArray block;
    for (int row = 0; row < Table.RowCount(); ++row) {
        block += SummaryLine(Table.Row(row), tabs).toUtf8();
        block += "\r\n";
        if (block.size() >= 256 * 1024 || row + 1 == Table.RowCount()) {
            if (Device.write(block) != block.size())
                throw EStreamError(Device.errorString());
            block.clear();
        }
    }
}

void SaveSummaryToFile(const TSummaryTable &Table, const QString &FileName, const QString &Kind)
{
    QBuffer text;
    text.open(QIODevice::WriteOnly);
    WriteSummary(Table, Kind, text);
    try {
        ReplaceFileContent(FileName, text.data());
    } catch (const EFileReplaceError &e) {
        // Whatever failed, the message names the file asked for.
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2")
                                .arg(QFileInfo(FileName).absoluteFilePath(), e.Reason()));
    }
}
