/*
 * Tests for MessageEndpoints through its public functions only. Posted messages are not delivered
 * until DeliverPosted drains the Qt event queue on the test thread, so each test controls when
 * handlers run. TPayload records through a bool reference when the message that owns it frees it,
 * which lets tests check exactly when payloads go away. TSinkRecorder swaps in a sink that records
 * messages, and TEndpoint releases its endpoint when the scope ends.
 */
#include "MessageEndpoints.h"

#include "ErrorSink.h"
#include "Exceptions.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

namespace {

// Sets `freed` when the message that owns it is gone.
class TPayload : public TMessageData
{
public:
    TPayload(int value, bool &freed) : Value(value), FFreed(freed) {}
    ~TPayload() override { FFreed = true; }
    int Value;

private:
    // The referenced bool must outlive the payload; the tests keep it as a local of the test body.
    bool &FFreed;
};

// Collects what the error sink receives while it lives.
class TSinkRecorder
{
public:
    TSinkRecorder()
    {
        // The sink captures this recorder, so it only works while the recorder lives; the
        // destructor puts the previous sink back.
        FPrevious = SetErrorSink([this](const QString &message) { Messages << message; });
    }
    ~TSinkRecorder() { SetErrorSink(std::move(FPrevious)); }
    QStringList Messages;

private:
    TErrorSink FPrevious;
};

// An endpoint released when the test ends.
struct TEndpoint
{
    explicit TEndpoint(MessageEndpoints::THandler handler) : Handle(MessageEndpoints::Allocate(std::move(handler))) {}
    ~TEndpoint() { MessageEndpoints::Release(Handle); }
    THandle Handle;
};

void DeliverPosted()
{
    QCoreApplication::sendPostedEvents();
    // sendPostedEvents() with no arguments skips DeferredDelete events, so a second call is needed
    // for objects scheduled for deletion to be destroyed as well.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(MessageEndpoints, MessagesArriveInPostingOrderWithTheirPayloads)
{
    std::vector<std::pair<quint32, quintptr>> received;
    std::vector<int> values;
    TEndpoint endpoint([&](TMessage &m) {
        received.emplace_back(m.Msg, m.WParam);
        if (auto *payload = dynamic_cast<TPayload *>(m.LParam.get()))
            values.push_back(payload->Value);
    });
    ASSERT_NE(endpoint.Handle, 0u);
    EXPECT_TRUE(MessageEndpoints::Exists(endpoint.Handle));

    bool freed[3] = {false, false, false};
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(MessageEndpoints::Post(endpoint.Handle, 100 + i, 7 * i, std::make_unique<TPayload>(i, freed[i])));
    EXPECT_TRUE(received.empty()) << "posted, not sent";
    EXPECT_FALSE(freed[0]);
    DeliverPosted();
    EXPECT_EQ(received, (std::vector<std::pair<quint32, quintptr>>{{100, 0}, {101, 7}, {102, 14}}));
    EXPECT_EQ(values, (std::vector<int>{0, 1, 2}));
    // The handler never moves LParam out, so each payload is freed once its message has been
    // handled.
    EXPECT_TRUE(freed[0] && freed[1] && freed[2]);
}

TEST(MessageEndpoints, PostsFromOtherThreadsKeepEachThreadsOrder)
{
    constexpr int threads = 4;
    constexpr quintptr perThread = 500;
    std::vector<std::vector<quintptr>> received(threads);
    // Msg carries the thread index t and WParam the sequence number k within that thread.
    TEndpoint endpoint([&](TMessage &m) { received[m.Msg].push_back(m.WParam); });

    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            for (quintptr k = 0; k < perThread; ++k)
                MessageEndpoints::Post(endpoint.Handle, static_cast<quint32>(t), k);
        });
    }
    for (std::thread &poster : posters)
        poster.join();
    // All posts have finished before delivery starts. Only the order within each thread is
    // checked, because the interleaving between threads is not fixed.
    DeliverPosted();
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(received[t].size(), perThread) << t;
        for (quintptr k = 0; k < perThread; ++k)
            ASSERT_EQ(received[t][k], k) << t;
    }
}

TEST(MessageEndpoints, APostWithoutAnEndpointFreesThePayload)
{
    // 0 names no endpoint, and the second value is a large handle that no endpoint in this test is
    // expected to have.
    for (const THandle handle : {THandle(0), THandle(0xFFFFFFFFFFFFull)}) {
        bool freed = false;
        EXPECT_FALSE(MessageEndpoints::Post(handle, 1, 0, std::make_unique<TPayload>(0, freed))) << handle;
        EXPECT_TRUE(freed) << handle;
        EXPECT_FALSE(MessageEndpoints::Exists(handle));
        MessageEndpoints::Release(handle); // ignored
    }
}

TEST(MessageEndpoints, ReleaseDropsQueuedMessagesAndHandlesAreNeverReused)
{
    int calls = 0;
    const THandle first = MessageEndpoints::Allocate([&](TMessage &) { ++calls; });
    bool queuedFreed = false;
    EXPECT_TRUE(MessageEndpoints::Post(first, 1, 0, std::make_unique<TPayload>(0, queuedFreed)));
    MessageEndpoints::Release(first);
    // The payload is freed by Release itself, before any delivery runs.
    EXPECT_TRUE(queuedFreed) << "freed when the endpoint goes, not when the queue runs";
    EXPECT_FALSE(MessageEndpoints::Exists(first));
    DeliverPosted();
    EXPECT_EQ(calls, 0);

    // A new endpoint never takes the old handle: a late post stays dead.
    TEndpoint second([&](TMessage &) { ++calls; });
    EXPECT_NE(second.Handle, first);
    // Handles grow, so a released handle cannot come back.
    EXPECT_GT(second.Handle, first);
    bool lateFreed = false;
    EXPECT_FALSE(MessageEndpoints::Post(first, 2, 0, std::make_unique<TPayload>(0, lateFreed)));
    EXPECT_TRUE(lateFreed);
    DeliverPosted();
    EXPECT_EQ(calls, 0);
}

TEST(MessageEndpoints, AHandlerMayReleaseItsOwnEndpoint)
{
    std::vector<quint32> received;
    THandle handle = 0;
    // The lambda captures handle by reference, so it sees the value assigned here by the time the
    // first message is delivered.
    handle = MessageEndpoints::Allocate([&](TMessage &m) {
        received.push_back(m.Msg);
        MessageEndpoints::Release(handle);
        // The handler runs on: its captures are still there.
        received.push_back(m.Msg + 1000);
    });
    bool behindFreed = false;
    EXPECT_TRUE(MessageEndpoints::Post(handle, 1));
    EXPECT_TRUE(MessageEndpoints::Post(handle, 2, 0, std::make_unique<TPayload>(0, behindFreed)));
    DeliverPosted();
    // Message 2 was dropped by the handler's own Release; the 1001 entry shows the handler kept
    // running after that call.
    EXPECT_EQ(received, (std::vector<quint32>{1, 1001}));
    EXPECT_TRUE(behindFreed);
    EXPECT_FALSE(MessageEndpoints::Exists(handle));
}

TEST(MessageEndpoints, ErrorsOfAHandlerGoToTheErrorSinkAndTheQueueRunsOn)
{
    TSinkRecorder sink;
    std::vector<quint32> received;
    TEndpoint endpoint([&](TMessage &m) {
        received.push_back(m.Msg);
        if (m.Msg == 1)
            throw Exception(QStringLiteral("handler failed"));
        if (m.Msg == 2)
            throw 42;
    });
    bool freed = false;
    EXPECT_TRUE(MessageEndpoints::Post(endpoint.Handle, 1, 0, std::make_unique<TPayload>(0, freed)));
    EXPECT_TRUE(MessageEndpoints::Post(endpoint.Handle, 2));
    EXPECT_TRUE(MessageEndpoints::Post(endpoint.Handle, 3));
    DeliverPosted();
    // Message 3 is still delivered after two handlers threw.
    EXPECT_EQ(received, (std::vector<quint32>{1, 2, 3}));
    EXPECT_EQ(sink.Messages, (QStringList{QStringLiteral("handler failed"), QStringLiteral("Unknown error")}));
    EXPECT_TRUE(freed) << "a failed message still frees its payload";
}

} // namespace
