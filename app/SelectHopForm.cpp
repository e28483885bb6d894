/*
 * Builds a modal dialog that shows one save file in a trace grid and returns the address of the
 * hop the user picks. The constructor configures an owned collector, binds the grid to it and
 * wires a double-click to close the dialog. ChooseHop loads the file into both, runs the dialog
 * and reads the grid's selected host after it closes. The destructor deletes the grid before the
 * collector member is destroyed.
 */
#include "SelectHopForm.h"

#include "DataCollector.h"
#include "ErrorHandler.h"
#include "GridFileView.h"
#include "HostInfo.h"
#include "TrevalonGrid.h"

#include <QAction>
#include <QVBoxLayout>

namespace {

// Widths of the seven columns the grid shows: Hop, PL%, IP, Name, Avg, Cur
// and Latency.
constexpr qint32 ColumnWidths[] = {28, 34, 90, 222, 34, 34, 205};

} // namespace

TformSelectHop::TformSelectHop(QWidget *parent) : QDialog(parent), DataCollector1(std::make_unique<TDataCollector>())
{
    setObjectName(QStringLiteral("formSelectHop"));
    setWindowTitle(QStringLiteral("Double-click hop to summarize."));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setModal(true);

    DataCollector1->SetStartingHop(1);
    DataCollector1->SetThreadHitDelay(25);
    DataCollector1->SetMaxSampleCount(0);
    DataCollector1->SetMaxStoredSampleCount(0);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    TrevalonGrid1 = new TTrevalonGrid(this);
    TrevalonGrid1->setObjectName(QStringLiteral("TrevalonGrid1"));
    TrevalonGrid1->SetDrawingStyle(TTrevalonGrid::gdsClassic);
    TrevalonGrid1->SetColorGraph(true);
    TrevalonGrid1->SetColorHops(true);
    TrevalonGrid1->SetBadSpeed(500);
    TrevalonGrid1->SetWarningSpeed(200);
    TrevalonGrid1->SetGraphCurrentSample(true);
    TrevalonGrid1->SetGraphMinMaxLine(true);
    TrevalonGrid1->SetPacketLossGraphScale(0);
    TrevalonGrid1->SetSamplesToInclude(0);
    TrevalonGrid1->SetGraphScale(0);
    TrevalonGrid1->SetShowRoundTripRow(true);
    TrevalonGrid1->SetMultiHostSelect(false);
    TrevalonGrid1->SetDataCollector(DataCollector1.get());
    // Widths are set only for columns the grid has: the loop stops at the shorter of the
    // seven-entry table and ColCount().
    for (qint32 col = 0; col < static_cast<qint32>(std::size(ColumnWidths)) && col < TrevalonGrid1->ColCount(); ++col)
        TrevalonGrid1->SetColWidths(col, ColumnWidths[col]);
    TrevalonGrid1->OnDblClick = TNotifyEvent(this, &TformSelectHop::TrevalonGrid1DblClick);
    layout->addWidget(TrevalonGrid1);

    actCopyAsTextSummary = new QAction(QStringLiteral("Copy as text (summary)"), this);
    actCopyAsTextSummary->setObjectName(QStringLiteral("actCopyAsTextSummary"));
    // Each copy action runs inside Guarded, so an error in the copy reaches the installed error
    // sink instead of escaping the slot.
    connect(actCopyAsTextSummary, &QAction::triggered, this,
            [this] { Guarded([this] { TrevalonGrid1->CopyAsText(true); }); });
    actCopyAsText = new QAction(QStringLiteral("Copy as text (all samples)"), this);
    actCopyAsText->setObjectName(QStringLiteral("actCopyAsText"));
    connect(actCopyAsText, &QAction::triggered, this,
            [this] { Guarded([this] { TrevalonGrid1->CopyAsText(false); }); });
    TrevalonGrid1->addAction(actCopyAsTextSummary);
    TrevalonGrid1->addAction(actCopyAsText);
    TrevalonGrid1->setContextMenuPolicy(Qt::ActionsContextMenu);

    // Client area 668 x 381.
    resize(668, 381);
}

TformSelectHop::~TformSelectHop()
{
    // The grid lets go of the collector before the collector goes.
    delete TrevalonGrid1;
    TrevalonGrid1 = nullptr;
}

void TformSelectHop::TrevalonGrid1DblClick(TObject *Sender)
{
    Q_UNUSED(Sender);
    close();
}

QString TformSelectHop::ChosenHostAddress() const
{
    TCustomHostInfo *host = TrevalonGrid1->GetSelectedHostInfo();
    return host ? host->IPAddress() : QString();
}

bool TformSelectHop::ChooseHop(QWidget *owner, const QString &fileName, QString &hostAddress)
{
    // The form lives on the stack, so it and its collector are freed when ChooseHop returns, also
    // when ShowFileInGrid raises.
    TformSelectHop form(owner);
    ShowFileInGrid(*form.TrevalonGrid1, *form.DataCollector1, fileName);
    form.exec();
    // The choice is read from the grid after exec returns, however the dialog was closed; no
    // selected host (for instance the round-trip row) gives false and leaves hostAddress
    // unchanged.
    if (!form.TrevalonGrid1->GetSelectedHostInfo())
        return false;
    hostAddress = form.ChosenHostAddress();
    return true;
}
