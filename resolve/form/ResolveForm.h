#pragma once

// The small borderless window shown while a slow host name lookup runs:
// "Looking up:", the name, and "Click to cancel lookup.". A click anywhere on
// its panel or labels ends it with mrAbort.

#include "ResolveHost.h"

#include <QDialog>

class QFrame;
class QLabel;
class QProgressBar;

class TformResolve : public QDialog, public TResolveWindow
{
public:
    explicit TformResolve(QWidget *parent = nullptr);

    QString DNSName() const;
    // Shows the name; the window becomes max(150, name width + 45) pixels wide.
    void SetDNSName(const QString &name) override;
    // Centres the window on the screen and runs it modally.
    TModalResult ShowModal() override;
    void EndModal(TModalResult result) override;

    void Panel1Click();

    QProgressBar *pbBatchProgress = nullptr;
    QFrame *Panel1 = nullptr;
    QFrame *Panel2 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *lblLookup = nullptr;
    QLabel *Label2 = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    // Escape and close requests do not end the window: only the answer or a
    // click does.
    void reject() override {}

private:
    bool LEnded = false;
    TModalResult LResult = mrNone;
};

// Makes ResolveHostName show TformResolve for slow lookups.
void InstallResolveForm();
