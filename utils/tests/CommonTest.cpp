/*
 * Tests shared utilities: exceptions with a replaceable message and an inner exception, TComponent
 * free-notification links, TFlatIndex lookups through growth, and DayCount conversion, display
 * rounding and tolerant comparison.
 */
#include "ClassName.h"
#include "Component.h"
#include "DayCount.h"
#include "Exceptions.h"
#include "FlatIndex.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

namespace {

TV_DECLARE_EXCEPTION(EDerivedError, Exception);

TEST(ExceptionTest, CarriesReplaceableMessageAndInnerError)
{
    try {
        try {
            throw EDerivedError(QStringLiteral("inner \u00e9"));
        } catch (Exception &e) {
            EXPECT_EQ(e.ClassName(), QStringLiteral("EDerivedError"));
            // The caught exception is changed in place before it is captured as the inner one, so
            // the inner message also reads "outer: ...".
            e.SetMessage(QStringLiteral("outer: ") + e.Message());
            throw Exception(e.Message(), std::current_exception());
        }
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("outer: inner \u00e9"));
        // what() gives the message as UTF-8, where é is the two bytes C3 A9.
        EXPECT_STREQ(e.what(), "outer: inner \xc3\xa9");
        EXPECT_EQ(ExceptionMessage(e.InnerException()), QStringLiteral("outer: inner \u00e9"));
    }
    EXPECT_EQ(ExceptionMessage(std::exception_ptr()), QString());
}

class Watcher : public TComponent
{
public:
    // Each watcher sends its removal notices from its own destructor, so every component linked
    // with it hears of it.
    ~Watcher() override { SendFreeNotices(); }
    std::vector<TComponent *> removed;

protected:
    void Notification(TComponent *c, TOperation op) override
    {
        if (op == TOperation::opRemove)
            removed.push_back(c);
    }
};

TEST(ComponentTest, DestructionNoticesGoBothWaysOnce)
{
    Watcher a;
    auto b = std::make_unique<Watcher>();
    auto c = std::make_unique<Watcher>();
    TComponent *bp = b.get();
    a.FreeNotification(b.get());
    a.FreeNotification(b.get()); // twice links once
    c->FreeNotification(&a);
    // A link is seen from both ends: a watches b and b watches a.
    EXPECT_TRUE(a.IsWatching(bp));
    EXPECT_TRUE(b->IsWatching(&a));

    b.reset();
    ASSERT_EQ(a.removed.size(), 1u);
    EXPECT_EQ(a.removed[0], bp);
    EXPECT_FALSE(a.IsWatching(bp));

    a.RemoveFreeNotification(c.get());
    c.reset();
    EXPECT_EQ(a.removed.size(), 1u) << "an unlinked component is not told";
    // The name comes without namespace, even for a class in an anonymous namespace.
    EXPECT_EQ(DemangledClassName(typeid(a)), QStringLiteral("Watcher"));
    EXPECT_EQ(a.ClassName(), QStringLiteral("Watcher"));
}

class Recorder : public TComponent
{
public:
    Recorder(int id, std::vector<int> &log) : FId(id), FLog(log) {}
    ~Recorder() override { SendFreeNotices(); }

protected:
    void Notification(TComponent *, TOperation op) override
    {
        if (op == TOperation::opRemove)
            FLog.push_back(FId);
    }

private:
    int FId;
    std::vector<int> &FLog;
};

// Many links (as a host list of 100,000 hosts has) behave as few do: notices
// go to the last linked first, unlinked ones are not told.
TEST(ComponentTest, ManyLinksKeepTheirOrderThroughRemovals)
{
    std::vector<int> log;
    std::vector<int> unused;
    auto dying = std::make_unique<Recorder>(-1, unused);
    std::vector<std::unique_ptr<Recorder>> watchers;
    for (int i = 0; i < 200; ++i) {
        watchers.push_back(std::make_unique<Recorder>(i, log));
        dying->FreeNotification(watchers.back().get());
    }
    // Unlinks every third watcher, 0, 3, ..., 198: 67 links go and 133 stay.
    for (int i = 0; i < 200; i += 3)
        dying->RemoveFreeNotification(watchers[static_cast<size_t>(i)].get());
    // Watcher 9 was unlinked above; linking again from its own side puts it last, so it is told
    // first.
    watchers[9]->FreeNotification(dying.get()); // linked again: now the last
    EXPECT_FALSE(dying->IsWatching(watchers[0].get()));
    EXPECT_TRUE(dying->IsWatching(watchers[1].get()));
    EXPECT_FALSE(watchers[0]->IsWatching(dying.get()));

    // Notices go in reverse link order: 9, then 199 down to 1 skipping multiples of 3, 134 in all.
    std::vector<int> expected{9};
    for (int i = 199; i >= 0; --i) {
        if (i % 3 != 0)
            expected.push_back(i);
    }
    EXPECT_EQ(dying->FreeNotifies().size(), expected.size());
    dying.reset();
    EXPECT_EQ(log, expected);
    for (const auto &w : watchers)
        EXPECT_TRUE(w->FreeNotifies().empty());
}

// Keys that collide in the low bits (pointers 16 bytes apart, numbers in
// steps of a power of two) and enough of them to grow the table many times:
// each key keeps its own value and unknown keys are not found.
TEST(FlatIndexTest, KeepsOneValuePerKeyThroughGrowth)
{
    std::vector<const char *> pointers;
    // One block gives 5000 pointers exactly 16 bytes apart, so their low four bits all match; the
    // numbers i * 1024 share their low ten bits.
    const auto block = std::make_unique<char[]>(16 * 5000);
    for (int i = 0; i < 5000; ++i)
        pointers.push_back(block.get() + 16 * i);

    TFlatIndex<const char *, int, nullptr> byPointer;
    TFlatIndex<qint32, const char *, -1> byNumber;
    EXPECT_EQ(byPointer.Find(pointers[0]), nullptr) << "an empty index finds nothing";
    for (int i = 0; i < 5000; ++i) {
        bool added = false;
        // Get returns a reference to the value, adding the key when it is absent, and reports
        // through added whether it did.
        byPointer.Get(pointers[static_cast<size_t>(i)], &added) = i;
        EXPECT_TRUE(added);
        byNumber.Get(i * 1024) = pointers[static_cast<size_t>(i)];
    }
    bool added = true;
    EXPECT_EQ(byPointer.Get(pointers[17], &added), 17);
    EXPECT_FALSE(added) << "a key added again keeps its value";
    EXPECT_EQ(byPointer.Count(), 5000u);
    EXPECT_EQ(byNumber.Count(), 5000u);
    for (int i = 0; i < 5000; ++i) {
        const int *value = byPointer.Find(pointers[static_cast<size_t>(i)]);
        ASSERT_NE(value, nullptr) << i;
        EXPECT_EQ(*value, i);
        const char *const *pointer = byNumber.Find(i * 1024);
        ASSERT_NE(pointer, nullptr) << i;
        EXPECT_EQ(*pointer, pointers[static_cast<size_t>(i)]);
    }
    // block + 8 lies between two stored keys; 1023 and 5000 * 1024 fall just outside the stored
    // numbers.
    EXPECT_EQ(byPointer.Find(block.get() + 8), nullptr);
    EXPECT_EQ(byNumber.Find(1023), nullptr);
    EXPECT_EQ(byNumber.Find(5000 * 1024), nullptr);
}

TEST(DayCountTest, ConvertsBothWaysAroundTheEpoch)
{
    struct Case
    {
        double days;
        QDateTime expected;
    };
    // Day 0 is 30 Dec 1899 at local midnight. For -1.25 the whole part counts back one day to 29
    // Dec, and the fraction's size, 0.25, is the time of day, 06:00.
    const Case cases[] = {
        {0.0, QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::LocalTime)},
        {2.75, QDateTime(QDate(1900, 1, 1), QTime(18, 0), Qt::LocalTime)},
        {-1.25, QDateTime(QDate(1899, 12, 29), QTime(6, 0), Qt::LocalTime)},
        {45000.5, QDateTime(QDate(2023, 3, 15), QTime(12, 0), Qt::LocalTime)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(DayCount::ToDateTime(c.days), c.expected) << c.days;
        EXPECT_DOUBLE_EQ(DayCount::FromDateTime(c.expected), c.days);
    }
    EXPECT_DOUBLE_EQ(DayCount::Encode(2023, 3, 15, 12), 45000.5);
    EXPECT_FALSE(DayCount::ToDateTime(std::numeric_limits<double>::quiet_NaN()).isValid());
    EXPECT_FALSE(DayCount::ToDateTime(1e300).isValid());
}

TEST(DayCountTest, DisplayRoundsToTheMillisecondBeforeDroppingIt)
{
    // A boundary stored a hair below 11:00:00 shows as 11:00:00; 10:59:59.6 stays 10:59:59.
    const double eleven = DayCount::Encode(2024, 5, 6, 11);
    EXPECT_EQ(DayCount::ToDisplayDateTime(eleven - 1e-11).time(), QTime(11, 0, 0));
    const double almost = eleven - 0.4 / DayCount::SecondsPerDay;
    // 0.4 s below gives 10:59:59.600, and the display drops the milliseconds instead of rounding
    // up the seconds.
    EXPECT_EQ(DayCount::ToDisplayDateTime(almost).time(), QTime(10, 59, 59));
    // Rounding up across midnight moves to the next day.
    EXPECT_EQ(DayCount::ToDateTime(DayCount::Encode(2024, 5, 7) - 1e-12).date(), QDate(2024, 5, 7));
}

// Equal times: within a relative 1e-12 (about 3.9 ms at day 45000), never
// closer than 1e-12 days near day 0; the order is the same either way round.
TEST(DayCountTest, CompareTreatsTimesWithinTheToleranceAsTheSame)
{
    // At day 45000 the tolerance is 4.5e-8 days, so 4.4e-8 apart is equal and 4.6e-8 is not; near
    // 0 it is 1e-12 days, so 2e-12 apart differs.
    const struct
    {
        double a;
        double b;
        int order;
    } cases[] = {
        {45000, 45000, 0}, {45000, 45000 + 4.4e-8, 0}, {45000, 45000 + 4.6e-8, -1}, {45000, 44999.5, 1}, {0, 1e-12, 0},
        {0, 2e-12, -1},    {-1.25, -1.25 - 1e-12, 0},  {-1.25, -1.25 + 1e-11, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DayCount::Compare(c.a, c.b), c.order) << c.a << " " << c.b;
        EXPECT_EQ(DayCount::Compare(c.b, c.a), -c.order) << c.b << " " << c.a;
    }
}

} // namespace
