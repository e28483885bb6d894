// Errors raised while a posted message is handled reach the desktop's message
// box, whether the message went to a collector's endpoint or a bare one, and
// whether it was posted from the user-interface thread or a worker.

#include "AppTestSupport.h"

#include "DataCollector.h"
#include "ErrorHandler.h"
#include "MessageEndpoints.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

// A collector whose endpoint fails on every message, as a trace result for a
// vanished host would.
class TFailingCollector : public TCustomDataCollector
{
public:
    ~TFailingCollector() override { BeforeDestruction(); }

protected:
    void DefaultHandler(TMessage &Message) override
    {
        throw Exception(QStringLiteral("Message %1 for host %2 failed").arg(Message.Msg).arg(Message.WParam));
    }
};

class PostedErrorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto dialogs = std::make_unique<TFakeDialogs>();
        Dialogs = dialogs.get();
        FPreviousDialogs = SetUserDialogs(std::move(dialogs));
        FPreviousSink = InstallMessageBoxErrorSink();
    }

    void TearDown() override
    {
        SetErrorSink(std::move(FPreviousSink));
        SetUserDialogs(std::move(FPreviousDialogs));
    }

    TFakeDialogs *Dialogs = nullptr;

private:
    std::unique_ptr<TUserDialogs> FPreviousDialogs;
    TErrorSink FPreviousSink;
};

TEST_F(PostedErrorTest, AHandlerErrorShowsInTheMessageBox)
{
    TFailingCollector collector;
    const THandle bare = MessageEndpoints::Allocate([](TMessage &Message) {
        if (Message.Msg == 2)
            throw Exception(QStringLiteral("Lookup of hop %1 failed").arg(Message.WParam));
    });

    struct TCase
    {
        THandle Handle;
        quint32 Msg;
        quintptr WParam;
        bool FromWorker;
        QString Expected;
    };
    const TCase cases[] = {
        {collector.Handle(), 1, 9, false, QStringLiteral("Message 1 for host 9 failed")},
        {collector.Handle(), 1, 4, true, QStringLiteral("Message 1 for host 4 failed")},
        {bare, 2, 3, false, QStringLiteral("Lookup of hop 3 failed")},
        {bare, 2, 5, true, QStringLiteral("Lookup of hop 5 failed")},
    };
    for (const TCase &c : cases) {
        Dialogs->Errors.clear();
        Dialogs->ErrorCaptions.clear();
        if (c.FromWorker) {
            std::thread worker([&] { EXPECT_TRUE(MessageEndpoints::Post(c.Handle, c.Msg, c.WParam)); });
            worker.join();
        } else {
            EXPECT_TRUE(MessageEndpoints::Post(c.Handle, c.Msg, c.WParam));
        }
        EXPECT_TRUE(Dialogs->Errors.isEmpty()) << "shown when the message runs, not when it is posted";
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(Dialogs->Errors, QStringList{c.Expected});
        EXPECT_EQ(Dialogs->ErrorCaptions, QStringList{QStringLiteral("Trevalon MultiFile Export")});
    }
    MessageEndpoints::Release(bare);
}

} // namespace
