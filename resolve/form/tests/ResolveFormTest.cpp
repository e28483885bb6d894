#include "ResolveForm.h"

#include "../../tests/ResolverFakes.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace ResolverFakes;
using namespace std::chrono_literals;

namespace {

// The resolve window on screen, if one is.
TformResolve *ShownForm()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *form = dynamic_cast<TformResolve *>(widget);
        if (form && form->isVisible())
            return form;
    }
    return nullptr;
}

// Runs `action` once on the window as soon as it is shown. A window that
// does not appear within 20 s, or is still up 20 s after the action, fails
// the test.
class TWhenShown
{
public:
    explicit TWhenShown(std::function<void(TformResolve &)> action) : FAction(std::move(action))
    {
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (TformResolve *form = ShownForm()) {
                FTimer.stop();
                Seen = true;
                FAction(*form);
                // A window the action did not end must not hang the test.
                QTimer::singleShot(20s, form, [form] {
                    if (form->isVisible()) {
                        ADD_FAILURE() << "the window did not end";
                        form->EndModal(mrNone);
                    }
                });
            } else if (++FTicks > 4000) {
                FTimer.stop();
                ADD_FAILURE() << "the window did not appear";
            }
        });
        FTimer.start(5);
    }
    bool Seen = false;

private:
    QTimer FTimer;
    int FTicks = 0;
    std::function<void(TformResolve &)> FAction;
};

THostTable Hosts()
{
    THostTable table;
    table.Hosts = {{"slow.test", {"192.0.2.44"}}};
    return table;
}

} // namespace

TEST(TformResolve, LayoutAndName)
{
    TformResolve form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Resolving Host"));
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(form.size(), QSize(164, 105));
    EXPECT_EQ(form.Label1->text(), QStringLiteral("Looking up:"));
    EXPECT_EQ(form.Label2->text(), QStringLiteral("Click to cancel lookup."));
    EXPECT_EQ(form.font().pixelSize(), 20);
    EXPECT_EQ(form.lblLookup->font().pixelSize(), 19);
    EXPECT_EQ(form.Label2->font().pixelSize(), 9);

    form.SetDNSName(QStringLiteral("a"));
    EXPECT_EQ(form.DNSName(), QStringLiteral("a"));
    EXPECT_EQ(form.width(), 150);
    const QString longName = QStringLiteral("a-rather-long-host-name.example.test");
    form.SetDNSName(longName);
    EXPECT_EQ(form.width(), QFontMetrics(form.lblLookup->font()).horizontalAdvance(longName) + 45);
    EXPECT_GT(form.width(), 150);
    EXPECT_EQ(form.height(), 105);

    form.show();
    EXPECT_FALSE(form.pbBatchProgress->isVisible());
    EXPECT_TRUE(form.lblLookup->isVisible());
    // The name sits below the "Looking up:" strip and above the hint.
    const int nameTop = form.lblLookup->mapTo(&form, QPoint(0, 0)).y();
    EXPECT_GE(nameTop, form.Label1->mapTo(&form, QPoint(0, form.Label1->height())).y() + 13);
    EXPECT_LT(nameTop, form.Label2->mapTo(&form, QPoint(0, 0)).y());
}

// A click on the panel or any label ends the window with abort; Escape
// does not end it.
TEST(TformResolve, ClickEndsWithAbort)
{
    for (const char *part : {"Panel1", "Label1", "Label2", "lblLookup"}) {
        SCOPED_TRACE(part);
        TformResolve form;
        form.SetDNSName(QStringLiteral("host.test"));
        QWidget *target = form.findChild<QWidget *>(QString::fromLatin1(part));
        ASSERT_NE(target, nullptr);
        TWhenShown when([&](TformResolve &shown) {
            QTest::keyClick(&shown, Qt::Key_Escape);
            EXPECT_TRUE(shown.isVisible());
            QTest::mouseClick(target, Qt::RightButton);
            EXPECT_TRUE(shown.isVisible());
            QTest::mouseClick(target, Qt::LeftButton);
        });
        EXPECT_EQ(form.ShowModal(), mrAbort);
        EXPECT_TRUE(when.Seen);
        EXPECT_FALSE(form.isVisible());
    }
}

// The whole slow path with the real window: it shows the name, and either a
// click cancels (raised once the lookup is back) or the answer closes it.
TEST(TformResolve, SlowLookupWindow)
{
    InstallResolveForm();
    for (const bool click : {true, false}) {
        SCOPED_TRACE(click ? "click" : "answer");
        TGate gate;
        TResolveOptions options;
        options.Resolver = GatedResolver(gate, Hosts());
        options.SlowLookupWait = 20ms;
        std::thread opener;
        TWhenShown when([&](TformResolve &form) {
            EXPECT_EQ(form.lblLookup->text(), QStringLiteral("slow.test"));
            EXPECT_TRUE(form.isModal());
            if (click) {
                QTest::mouseClick(form.lblLookup, Qt::LeftButton);
                opener = std::thread([&] {
                    std::this_thread::sleep_for(50ms);
                    gate.Open();
                });
            } else {
                gate.Open();
            }
        });
        QString result;
        try {
            result = ResolveHostName(QStringLiteral("slow.test"), dlt_OSDefault, options);
        } catch (const Exception &e) {
            result = e.Message();
            EXPECT_EQ(gate.ReturnedCount(), 1);
        }
        if (opener.joinable())
            opener.join();
        EXPECT_TRUE(when.Seen);
        EXPECT_EQ(result, click ? QStringLiteral("Lookup cancelled.") : QStringLiteral("192.0.2.44"));
        EXPECT_EQ(ShownForm(), nullptr);
    }
    SetResolveWindowFactory({});
}
