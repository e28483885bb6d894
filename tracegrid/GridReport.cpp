/*
 * Builds a plain-text trace report, with CRLF line ends, from the grid's collector and its
 * displayed hosts. It has a header with the target name, IP and date span, then one line per hop
 * from the starting hop, and a footer. A hop line holds either summary statistics in aligned
 * columns or one field per sample in the included window. ReportText returns the text, and
 * CopyAsText puts it on the clipboard.
 */
#include "GridReport.h"

#include "CellFormat.h"
#include "DataCollector.h"
#include "DataTypes.h"
#include "HostInfo.h"
#include "TrevalonGrid.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

const QString CRLF = QStringLiteral("\r\n");

// Rounds in the current mode (to even on ties by default), so 12.5 prints "12".
QString RoundText(double value)
{
    return QString::number(static_cast<qint64>(std::nearbyint(value)));
}

QString SampleField(const TCustomHostInfo *host, qint32 index)
{
    // Each sample field is eight characters wide, so the sample columns stay aligned: a missing
    // host or sample shows " N/A    ", a lost packet shows "  *     ", and 17 shows "  17 ms ".
    if (!host || index >= host->SampleCount())
        return QStringLiteral(" N/A    ");
    const TSample sample = host->Items(index);
    if (sample == SAMPLE_LOST)
        return QStringLiteral("  *     ");
    if (sample < 0)
        return QStringLiteral(" N/A    ");
    return QString::number(sample).rightJustified(4) + QStringLiteral(" ms ");
}

} // namespace

QString GridReportText(TCustomTrevalonGrid &Grid, bool SummaryOnly, bool IsoDates)
{
    TCustomDataCollector *collector = Grid.DataCollector();
    THostInfoStatList *hosts = Grid.DisplayHosts();
    const QLocale locale;
    const TCellFormat dates = IsoDates ? TCellFormat::IsoFormat() : TCellFormat(locale);
    const auto oneDecimal = [&](double value) { return locale.toString(value, 'f', 1); };
    const qint32 first = Grid.FirstIncludedSample();
    const qint32 last = Grid.LastIncludedSample();

    QString text;
    text += QStringLiteral("Target Name: ") + collector->TargetDNSName() + CRLF;
    text += QStringLiteral("         IP: ") + collector->TargetIPAddress() + CRLF;
    text += QStringLiteral("  Date/Time: ");
    try {
        text += dates.DateTimeText(collector->GetTimeData(first));
        // The end time is added only when the window spans more than five samples.
        if (last - first > 5) {
            text += QStringLiteral(" to ");
            text += dates.DateTimeText(collector->GetTimeData(last));
        }
        text += CRLF;
    } catch (...) {
        // A window without times only shortens the date line.
    }
    text += CRLF;

    const qint32 s = Grid.StartingHop();
    // Hops are numbered from 1 and the host list from 0, so starting hop 3 begins at index 2. A
    // starting hop of 0 or 1 begins at 0.
    const qint32 start = s >= 2 ? s - 1 : 0;
    const qint32 count = hosts->Count();

    // The starting widths fit the header labels. Each value is then right-justified to width + 1.
    qsizetype wSent = 5, wErr = 3, wPL = 3, wMin = 3, wMax = 3, wAvg = 3;
    for (qint32 p = start; p < count; ++p) {
        THostInfoStatView *view = hosts->Get(p);
        wSent = std::max(wSent, QString::number(view->GoodCount() + view->ErrCount()).size());
        wErr = std::max(wErr, QString::number(view->ErrCount()).size());
        wPL = std::max(wPL, oneDecimal(view->PacketLoss()).size());
        wMin = std::max(wMin, RoundText(view->Min()).size());
        wMax = std::max(wMax, RoundText(view->Max()).size());
        wAvg = std::max(wAvg, RoundText(view->Avg()).size());
    }
    const auto blanks = [](qsizetype n) { return QString(std::max<qsizetype>(n, 0), QLatin1Char(' ')); };
    if (SummaryOnly) {
        // Each label is padded to the same width + 1 as its values: with wErr 3, one blank plus
        // "Err" fills the 4 characters of the error field. "Hop" takes one character more than the
        // two-character hop number, so "Sent" is padded one blank less.
        text += QStringLiteral("Hop") + blanks(wSent - 4) + QStringLiteral("Sent") + blanks(wErr - 2)
                + QStringLiteral("Err") + blanks(wPL - 2) + QStringLiteral("PL%") + blanks(wMin - 2)
                + QStringLiteral("Min") + blanks(wMax - 2) + QStringLiteral("Max") + blanks(wAvg - 2)
                + QStringLiteral("Avg") + QStringLiteral("  Host Name / [IP]") + CRLF;
    }

    for (qint32 p = start; p < count; ++p) {
        THostInfoStatView *view = hosts->Get(p);
        QString line = QString::number(p + 1).rightJustified(2);
        if (SummaryOnly) {
            line += QString::number(view->GoodCount() + view->ErrCount()).rightJustified(wSent + 1);
            line += QString::number(view->ErrCount()).rightJustified(wErr + 1);
            line += oneDecimal(view->PacketLoss()).rightJustified(wPL + 1);
            line += RoundText(view->Min()).rightJustified(wMin + 1);
            line += RoundText(view->Max()).rightJustified(wMax + 1);
            line += RoundText(view->Avg()).rightJustified(wAvg + 1);
            line += QLatin1Char(' ');
        } else {
            line += QLatin1Char(' ');
            const TCustomHostInfo *host = view->HostInfo();
            for (qint32 i = first; i <= last; ++i)
                line += SampleField(host, i);
        }
        // The host name is shown only when a DNS lookup found one; the IP in brackets always
        // follows.
        if (view->HostName() != QLatin1String(DNS_NAME_NOT_FOUND))
            line += QLatin1Char(' ') + view->HostName();
        line += QStringLiteral(" [") + view->IPAddress() + QLatin1Char(']') + CRLF;
        text += line;
    }

    // The statistics footer appears only for the full report of a trace that reached its
    // destination.
    if (!hosts->ReachedDestination()) {
        text += CRLF + QStringLiteral("Destination not reached in %1 hops").arg(MAX_HOP_COUNT);
    } else if (!SummaryOnly) {
        // The last displayed host is the destination, so its counts stand for the whole ping.
        THostInfoStatView *view = hosts->Get(count - 1);
        text += CRLF + QStringLiteral("Ping statistics for ") + collector->TargetDescription();
        text += CRLF
                + QStringLiteral("Packets: Sent = %1, Received = %2, Lost = %3 (%4%)")
                      .arg(view->GoodCount() + view->ErrCount())
                      .arg(view->GoodCount())
                      .arg(view->ErrCount())
                      .arg(oneDecimal(view->PacketLoss()));
        text += CRLF
                + QStringLiteral("Round Trip Times: Minimum = %1ms, Maximum = %2ms, Average = %3ms")
                      .arg(RoundText(view->Min()), RoundText(view->Max()), RoundText(view->Avg()));
    }
    return text;
}

QString TCustomTrevalonGrid::ReportText(bool SummaryOnly)
{
    return GridReportText(*this, SummaryOnly);
}

void TCustomTrevalonGrid::CopyAsText(bool SummaryOnly)
{
    const QString text = GridReportText(*this, SummaryOnly);
    // The clipboard pointer is checked before use.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}
