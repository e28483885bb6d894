/*
 * Builds the frameless "Resolving Host" dialog shown during slow lookups and implements the
 * resolver window calls on it. The constructor lays out a hidden progress bar and a panel with two
 * captions and the looked-up name, and filters the mouse events of the panel and labels so that a
 * left click on them ends the dialog with mrAbort. SetDNSName widens the dialog to fit the name,
 * ShowModal centres it on the primary screen and runs exec, and EndModal keeps the first result,
 * which ShowModal then returns. InstallResolveForm makes this dialog the one ResolveHostName
 * shows.
 */
#include "ResolveForm.h"

#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QFont ArialFont(int pixels)
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixels);
    return font;
}

} // namespace

TformResolve::TformResolve(QWidget *parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setWindowTitle(QStringLiteral("Resolving Host"));
    setFont(ArialFont(20));
    // Starting size; SetDNSName later changes only the width.
    setFixedSize(164, 105);

    auto *outer = new QVBoxLayout(this);
    // Room for the one-pixel black frame that paintEvent draws.
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(0);

    pbBatchProgress = new QProgressBar(this);
    pbBatchProgress->setObjectName(QStringLiteral("pbBatchProgress"));
    pbBatchProgress->setFixedHeight(17);
    // Hidden, so the layout gives it no room.
    pbBatchProgress->hide();
    outer->addWidget(pbBatchProgress);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::NoFrame);
    Panel1->setFont(ArialFont(19));
    outer->addWidget(Panel1, 1);

    auto *panel = new QVBoxLayout(Panel1);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(0);

    Panel2 = new QFrame(Panel1);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFrameShape(QFrame::NoFrame);
    // The stretch above Label1 pushes the caption to the bottom of this 29-pixel band.
    Panel2->setFixedHeight(29);
    auto *top = new QVBoxLayout(Panel2);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    top->addStretch(1);
    Label1 = new QLabel(QStringLiteral("Looking up:"), Panel2);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    top->addWidget(Label1);
    panel->addWidget(Panel2);

    // A 13-pixel gap separates the caption from the name.
    panel->addSpacing(13);
    lblLookup = new QLabel(Panel1);
    lblLookup->setObjectName(QStringLiteral("lblLookup"));
    lblLookup->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    panel->addWidget(lblLookup);
    panel->addStretch(1);

    Label2 = new QLabel(QStringLiteral("Click to cancel lookup."), Panel1);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setFont(ArialFont(9));
    Label2->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    panel->addWidget(Label2);

    // The filter receives the mouse events of these four widgets before they do.
    for (QWidget *clickable : {static_cast<QWidget *>(Panel1), static_cast<QWidget *>(Label1),
                               static_cast<QWidget *>(Label2), static_cast<QWidget *>(lblLookup)})
        clickable->installEventFilter(this);
}

QString TformResolve::DNSName() const
{
    return lblLookup->text();
}

void TformResolve::SetDNSName(const QString &name)
{
    lblLookup->setText(name);
    // Example: a name 200 pixels wide gives 245; any name under 105 pixels keeps the 150-pixel
    // minimum.
    const int width = std::max(150, QFontMetrics(lblLookup->font()).horizontalAdvance(name) + 45);
    setFixedSize(width, height());
}

TModalResult TformResolve::ShowModal()
{
    // When EndModal came first, for instance a completion before the window appeared, its result
    // returns without showing the dialog.
    if (LEnded)
        return LResult;
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    // exec returns the code passed to done; a reject, as by Escape, returns 0, which is mrNone.
    const int result = exec();
    return LEnded ? LResult : static_cast<TModalResult>(result);
}

void TformResolve::EndModal(TModalResult result)
{
    // Only the first result counts, so a later click or completion changes nothing.
    if (LEnded)
        return;
    LEnded = true;
    LResult = result;
    done(result);
}

void TformResolve::Panel1Click()
{
    EndModal(mrAbort);
}

bool TformResolve::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    // Press and double-click are swallowed so only the release acts.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return true;
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const auto *widget = static_cast<QWidget *>(watched);
        // The release cancels only for the left button inside the watched widget, so dragging off
        // before letting go cancels nothing.
        if (mouse->button() == Qt::LeftButton && widget->rect().contains(mouse->position().toPoint()))
            Panel1Click();
        return true;
    }
    default:
        return QDialog::eventFilter(watched, event);
    }
}

void TformResolve::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    QPainter painter(this);
    painter.setPen(Qt::black);
    // Shrinking by one pixel keeps the right and bottom edges of the outline inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void InstallResolveForm()
{
    // Each slow lookup gets a new dialog with no parent.
    SetResolveWindowFactory([] { return std::make_unique<TformResolve>(); });
}
