// Assign, MergeData, InsertTraceBreak and FindOrCreateHost.

#include "DataCollector.h"

#include "CaughtMessage.h"
#include "DayCount.h"
#include "HostInfo.h"
#include "HostList.h"
#include "InlineComments.h"
#include "Routes.h"
#include "SampleDataSets.h"

#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using json = nlohmann::ordered_json;

const QString Target = QStringLiteral("192.0.2.1");
const double Start = DayCount::Encode(2024, 6, 3, 9, 0, 0);
constexpr double Second = 1.0 / DayCount::SecondsPerDay;

// One route of a hand-made data set: its first and last sample (0: open)
// and its hop addresses, "" for an empty entry.
struct THandRoute
{
    qint32 Starting;
    qint32 Ending;
    QStringList Hops;
};

// A data set of the target 192.0.2.1: `count` samples 10 s apart from
// `first`; the hosts of the route collecting a sample store Base + sample
// number (+ 1000 per hop position), and at a shared boundary sample the
// hosts of the old route that the new one lacks store a value too.
struct THandSet
{
    double First = Start;
    qint32 Count = 10;
    std::vector<THandRoute> Routes{{0, 0, {QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2"), Target}}};
    int Base = 100;
    double IntervalSeconds = 10;
};

TSample HandValue(const THandSet &set, qint32 position, qint32 sample)
{
    return static_cast<TSample>(set.Base + 1000 * position + sample);
}

void Build(TCustomDataCollector &c, const THandSet &set)
{
    c.AssignTargetFields(Target, QStringLiteral("target.example"));
    std::map<QString, TCustomHostInfo *> hosts;
    const auto hostOf = [&](const QString &address) -> TCustomHostInfo * {
        if (address.isEmpty())
            return nullptr;
        TCustomHostInfo *&host = hosts[address];
        if (!host) {
            host = c.CreateHostInfo().release();
            host->SetIPAddress(address);
            host->SetHostName(QStringLiteral("name-") + address);
            c.Routes()->AllHosts()->Add(host);
        }
        return host;
    };
    for (size_t r = 0; r < set.Routes.size(); ++r) {
        const THandRoute &route = set.Routes[r];
        THostList *list = r == 0 ? c.Routes()->First() : c.Routes()->AddRoute(Target, false);
        if (r == 0)
            list->SetDestinationAddress(Target);
        list->SetStartingSample(route.Starting);
        list->SetEndingSample(route.Ending);
        for (const QString &hop : route.Hops)
            list->Add(hostOf(hop));
    }
    for (qint32 s = 0; s < set.Count; ++s) {
        size_t r = set.Routes.size() - 1;
        while (r > 0 && set.Routes[r].Starting > s)
            --r;
        const QStringList &hops = set.Routes[r].Hops;
        for (qint32 k = 0; k < hops.size(); ++k) {
            if (TCustomHostInfo *host = hostOf(hops[k]))
                host->StoreSample(s, HandValue(set, k, s), SAMPLE_NOT_TAKEN);
        }
        if (r > 0 && set.Routes[r].Starting == s) {
            const QStringList &old = set.Routes[r - 1].Hops;
            for (qint32 k = 0; k < old.size(); ++k) {
                if (!old[k].isEmpty() && !hops.contains(old[k]))
                    hostOf(old[k])->StoreSample(s, HandValue(set, k, s), SAMPLE_NOT_TAKEN);
            }
        }
    }
    std::vector<double> times;
    for (qint32 s = -1; s < set.Count; ++s)
        times.push_back(set.First + s * set.IntervalSeconds * Second);
    c.SetSampleCount(set.Count);
    c.SetSampleTimes(-1, times);
}

TCustomHostInfo *HostAt(TCustomDataCollector &c, const QString &address)
{
    return c.Routes()->AllHosts()->HostByIPAddress(address);
}

int HostsWithAddress(TCustomDataCollector &c, const QString &address)
{
    const THostList *all = c.Routes()->AllHosts();
    int n = 0;
    for (qint32 i = 0; i < all->Count(); ++i)
        n += all->Entry(i)->IPAddress() == address ? 1 : 0;
    return n;
}

std::vector<double> Times(const TCustomDataCollector &c)
{
    const std::span<const double> times = c.SampleTimes();
    return {times.begin(), times.end()};
}

// Samples at which the target reads SAMPLE_NOT_TAKEN (the hand-made sets
// hold no such value, so these are trace breaks).
std::vector<qint32> Breaks(TCustomDataCollector &c)
{
    std::vector<qint32> breaks;
    TCustomHostInfo *target = HostAt(c, Target);
    for (qint32 s = 0; s < c.SampleCount(); ++s) {
        if (target->Items(s) == SAMPLE_NOT_TAKEN)
            breaks.push_back(s);
    }
    return breaks;
}

std::vector<std::string> Hops(const THostList &route)
{
    std::vector<std::string> hops;
    for (qint32 k = 0; k < route.Count(); ++k)
        hops.push_back(route.Entry(k) ? route.Entry(k)->IPAddress().toStdString() : std::string("<empty>"));
    return hops;
}

// The description of a data set without what a copy does not keep (host
// IDs, time zone, specified target name, version).
json Content(TCustomDataCollector &c)
{
    json out = SampleDataSets::Canonical(SampleDataSets::Describe(c));
    for (const char *key : {"version", "time_zone_offset", "time_zone_name", "specified_target_name"})
        out.erase(key);
    for (json &host : out["hosts"])
        host.erase("unique_id");
    return out;
}

class TLoadListener : public TComponent
{
public:
    ~TLoadListener() override { SendFreeNotices(); }
    void Loaded(TObject *) { ++LoadedCount; }
    void NewHost(TObject *, TCustomHostInfo *host) { NewHosts.insert(host->IPAddress().toStdString()); }
    int LoadedCount = 0;
    std::set<std::string> NewHosts;
};

} // namespace

TEST(InsertTraceBreak, LiesAfterTheLastSampleAndMarksTheRoute)
{
    TDataCollector c;
    Build(c,
          {.Count = 3, .Routes = {{0, 2, {QStringLiteral("10.0.0.1"), Target}}, {2, 0, {QStringLiteral("10.0.0.1")}}}});
    const double last = c.GetTimeData(2);

    c.InsertTraceBreak(last - 1.0);
    ASSERT_EQ(c.SampleCount(), 4);
    EXPECT_NEAR(c.GetTimeData(3), last + 0.1 * Second, 1e-9 * Second);
    EXPECT_EQ(HostAt(c, QStringLiteral("10.0.0.1"))->Items(3), SAMPLE_NOT_TAKEN);
    // The target is out of the collecting route: it is marked too, its own
    // missing samples filled as lost (a live trace did not reach it).
    EXPECT_EQ(HostAt(c, Target)->Items(3), SAMPLE_NOT_TAKEN);

    c.InsertTraceBreak(last + 1.0);
    EXPECT_DOUBLE_EQ(c.GetTimeData(4), last + 1.0);
}

TEST(AssignData, CopiesTheDataSetAndAnnouncesItAsALoad)
{
    TDataCollector source;
    SampleDataSets::Build(source, 5);
    TDataCollector copy;
    TLoadListener listener;
    copy.OnSampleSetLoaded()->Add(&listener, &TLoadListener::Loaded);
    copy.OnNewHost()->Add(&listener, &TLoadListener::NewHost);

    copy.Assign(source);
    EXPECT_EQ(Content(copy), Content(source));
    EXPECT_TRUE(copy.IsNameResolved());
    EXPECT_EQ(listener.LoadedCount, 1);
    EXPECT_TRUE(listener.NewHosts.count(source.TargetIPAddress().toStdString()));

    const json before = Content(source);
    TDataCollector moved;
    moved.Assign(source, true);
    EXPECT_EQ(Content(moved), before);
    EXPECT_EQ(source.SampleCount(), 0);
    EXPECT_EQ(source.Routes()->AllHosts()->Count(), 0);
}

// A data set merged into an empty collector comes out as it went in: the
// same routes (changing on the same samples), hosts (with their IDs, start
// offsets and samples), empty entries, times and base time, comments on the
// same samples with their hosts, time zone, and target fields as they were,
// the no-name marker included.
TEST(MergeData, IntoAnEmptyCollectorGivesTheDataSetItself)
{
    for (const quint32 seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        TDataCollector source;
        SampleDataSets::TOptions options;
        options.Seed = seed;
        options.Routes = static_cast<qint32>(seed) + 1;
        SampleDataSets::Build(source, options);
        source.AssignTargetFields(source.TargetIPAddress(), QString::fromLatin1(DNS_NAME_NOT_FOUND));

        TDataCollector merged;
        merged.MergeData(source);
        EXPECT_EQ(SampleDataSets::Canonical(SampleDataSets::Describe(merged)),
                  SampleDataSets::Canonical(SampleDataSets::Describe(source)));
        EXPECT_EQ(merged.TargetDNSName(), QString::fromLatin1(DNS_NAME_NOT_FOUND));
    }
}

TEST(MergeData, DifferentTargetsAreRefusedWithNothingChanged)
{
    TDataCollector own;
    TDataCollector other;
    SampleDataSets::Build(own, 1);
    SampleDataSets::Build(other, 2);
    ASSERT_NE(own.TargetIPAddress(), other.TargetIPAddress());
    const json ownBefore = SampleDataSets::Describe(own);
    const json otherBefore = SampleDataSets::Describe(other);

    EXPECT_EQ(ErrorMessage([&] { own.MergeData(other); }),
              QStringLiteral("The destination IPs much match to be able to load multiple data sets."));
    EXPECT_EQ(SampleDataSets::Describe(own), ownBefore);
    EXPECT_EQ(SampleDataSets::Describe(other), otherBefore);
}

// Trace breaks: one per gap of more than a minute between the inputs, at
// the time of the sample after the gap; none where one set follows the
// other; the same whichever set is merged into which.
TEST(MergeData, ATraceBreakMarksEachRealGapOnce)
{
    struct TCase
    {
        double GapSeconds;
        size_t Breaks;
    };
    for (const TCase c : {TCase{10, 0}, TCase{55, 0}, TCase{75, 1}, TCase{7200, 1}}) {
        SCOPED_TRACE(c.GapSeconds);
        THandSet first{.Count = 6};
        THandSet second{.First = Start + (5 * 10 + c.GapSeconds) * Second, .Count = 4, .Base = 500};
        for (const bool reversed : {false, true}) {
            TDataCollector a;
            TDataCollector b;
            Build(a, first);
            Build(b, second);
            TDataCollector &own = reversed ? b : a;
            own.MergeData(reversed ? a : b);

            ASSERT_EQ(own.SampleCount(), 10 + static_cast<qint32>(c.Breaks));
            const std::vector<qint32> breaks = Breaks(own);
            ASSERT_EQ(breaks.size(), c.Breaks);
            const std::vector<double> times = Times(own);
            EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
            if (c.Breaks == 1) {
                EXPECT_EQ(breaks[0], 6);
                EXPECT_DOUBLE_EQ(times[6], times[7]);
                EXPECT_EQ(HostAt(own, QStringLiteral("10.0.0.1"))->Items(6), SAMPLE_NOT_TAKEN);
            }
            // All samples of both sets, in time order, with their values.
            TCustomHostInfo *hop = HostAt(own, QStringLiteral("10.0.0.2"));
            EXPECT_EQ(hop->Items(0), HandValue(first, 1, 0));
            EXPECT_EQ(hop->Items(5), HandValue(first, 1, 5));
            EXPECT_EQ(hop->Items(own.SampleCount() - 1), HandValue(second, 1, 3));
            // The base time is the earlier set's.
            EXPECT_DOUBLE_EQ(own.GetTimeData(-1), first.First - 10 * Second);
        }
    }
}

// Sets merged out of order, or into a data set that holds a break already,
// give one break per gap, and time never goes back.
TEST(MergeData, BreaksNeitherStackNorGoBackInTime)
{
    TDataCollector a;
    TDataCollector b;
    TDataCollector c;
    Build(a, {.First = Start, .Count = 5});
    Build(b, {.First = Start + 3600 * Second, .Count = 5, .Base = 300});
    Build(c, {.First = Start + 7200 * Second, .Count = 5, .Base = 600});
    a.MergeData(c);
    a.MergeData(b);
    EXPECT_EQ(a.SampleCount(), 17);
    EXPECT_EQ(Breaks(a), (std::vector<qint32>{5, 11}));
    const std::vector<double> times = Times(a);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));

    // A sample 0.05 s after one of the other set, and the rest of that set
    // an hour later: no break in between, and the break before the hour's
    // sample lies at its time, not 0.1 s after the sample before it.
    TDataCollector own;
    TDataCollector input;
    Build(own, {.Count = 2, .IntervalSeconds = 3600});
    Build(input, {.First = Start + 0.05 * Second, .Count = 1, .Base = 300});
    own.MergeData(input);
    EXPECT_EQ(Breaks(own), std::vector<qint32>{2});
    const std::vector<double> merged = Times(own);
    EXPECT_EQ(merged,
              (std::vector<double>{Start, Start + 0.05 * Second, Start + 3600 * Second, Start + 3600 * Second}));
}

TEST(MergeData, IdenticalTimesKeepTheOwnSamples)
{
    TDataCollector own;
    TDataCollector input;
    Build(own, {});
    Build(input, {.Base = 700});
    // The comment of a dropped sample goes with the one kept, with its host;
    // one that both sets hold there is taken once.
    own.InlineComments()->Add(QStringLiteral("in both"), 3);
    input.InlineComments()->Add(QStringLiteral("in both"), 3);
    input.InlineComments()->Add(QStringLiteral("dropped sample"), 3, HostAt(input, QStringLiteral("10.0.0.2")));

    own.MergeData(input);
    ASSERT_EQ(own.SampleCount(), 10);
    for (qint32 s = 0; s < 10; ++s)
        EXPECT_EQ(HostAt(own, Target)->Items(s), HandValue(THandSet{}, 2, s));
    ASSERT_EQ(own.InlineComments()->Count(), 2);
    EXPECT_EQ(own.InlineComments()->Items(0)->Comment(), QStringLiteral("in both"));
    const TInlineComment *comment = own.InlineComments()->Items(1);
    EXPECT_EQ(comment->Comment(), QStringLiteral("dropped sample"));
    EXPECT_EQ(comment->Sample(), 3);
    EXPECT_EQ(comment->Host(), HostAt(own, QStringLiteral("10.0.0.2")));
}

TEST(MergeData, AHopMovingPositionKeepsOneHost)
{
    const QString a = QStringLiteral("10.0.0.1"), b = QStringLiteral("10.0.0.2"), c = QStringLiteral("10.0.0.3"),
                  x = QStringLiteral("10.0.0.4"), y = QStringLiteral("10.0.0.9");
    TDataCollector own;
    TDataCollector input;
    Build(own, {.Count = 5, .Routes = {{0, 0, {a, b, c, x, Target}}}});
    Build(input, {.First = Start + 50 * Second, .Count = 5, .Routes = {{0, 0, {a, b, c, y, x, Target}}}});

    own.MergeData(input);
    EXPECT_EQ(HostsWithAddress(own, x), 1);
    EXPECT_EQ(HostsWithAddress(own, Target), 1);
    ASSERT_EQ(own.Routes()->Count(), 2);
    EXPECT_EQ(Hops(*own.Routes()->Get(0)),
              (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "192.0.2.1"}));
    EXPECT_EQ(Hops(*own.Routes()->Get(1)),
              (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.9", "10.0.0.4", "192.0.2.1"}));
    EXPECT_EQ(own.Routes()->Get(1)->StartingSample(), 5);
    EXPECT_EQ(own.Routes()->Get(0)->EndingSample(), 5);
    TCustomHostInfo *moved = HostAt(own, x);
    EXPECT_EQ(moved->Items(4), HandValue(THandSet{}, 3, 4));
    EXPECT_EQ(moved->Items(5), HandValue(THandSet{}, 4, 0));
}

// Comments at sample 0, two on one sample, past the last sample, and from
// both sets interleaved: each reaches the merged set once, on the sample it
// was on (the same time), with its host.
TEST(MergeData, CommentsStayOnTheirSamplesWithTheirHosts)
{
    TDataCollector own;
    TDataCollector input;
    Build(own, {.Count = 6});
    Build(input, {.First = Start + 5 * Second, .Count = 6, .Base = 300});
    TCustomHostInfo *ownHop = HostAt(own, QStringLiteral("10.0.0.1"));
    TCustomHostInfo *inputTarget = HostAt(input, Target);
    own.InlineComments()->Add(QStringLiteral("own 4 b"), 4, ownHop);
    own.InlineComments()->Add(QStringLiteral("own 0"), 0);
    own.InlineComments()->Add(QStringLiteral("own 4 a"), 4);
    own.InlineComments()->Add(QStringLiteral("own past the end"), 6);
    input.InlineComments()->Add(QStringLiteral("input 0"), 0, inputTarget);
    input.InlineComments()->Add(QStringLiteral("input 5"), 5);
    struct TExpected
    {
        const char *Text;
        double Time; // NaN: past the last sample
        QString Host;
    };
    std::vector<TExpected> expected = {
        {"own 0", own.GetTimeData(0), QString()},
        {"input 0", input.GetTimeData(0), Target},
        {"own 4 b", own.GetTimeData(4), QStringLiteral("10.0.0.1")},
        {"own 4 a", own.GetTimeData(4), QString()},
        {"input 5", input.GetTimeData(5), QString()},
    };

    own.MergeData(input);
    ASSERT_EQ(own.SampleCount(), 12);
    ASSERT_EQ(own.InlineComments()->Count(), 6);
    std::vector<TExpected> got;
    for (const auto &comment : own.InlineComments()->List()) {
        if (comment->Comment() == QStringLiteral("own past the end")) {
            // One past own's last sample (10), as it was one past sample 5.
            EXPECT_EQ(comment->Sample(), 11);
            continue;
        }
        got.push_back(
            {nullptr, own.GetTimeData(comment->Sample()), comment->Host() ? comment->Host()->IPAddress() : QString()});
        const TExpected &e = expected[got.size() - 1];
        EXPECT_EQ(comment->Comment().toStdString(), e.Text);
        EXPECT_DOUBLE_EQ(got.back().Time, e.Time) << e.Text;
        EXPECT_EQ(got.back().Host, e.Host) << e.Text;
    }
}

// Empty entries, also from a save file and as hosts without an address,
// match each other: no route per sample and no placeholder host.
TEST(MergeData, EmptyEntriesStartNoRoute)
{
    const QString a = QStringLiteral("10.0.0.1");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList files;
    for (int f = 0; f < 3; ++f) {
        TDataCollector c;
        Build(c, {.First = Start + f * 100 * Second, .Count = 10, .Routes = {{0, 0, {a, QString(), Target}}}});
        if (f == 2) {
            // An empty entry as an older reader made it: a host with no address.
            TCustomHostInfo *blank = c.CreateHostInfo().release();
            c.Routes()->AllHosts()->Add(blank);
            c.Routes()->First()->Put(1, blank);
        }
        files.append(dir.filePath(QStringLiteral("f%1.tv2").arg(f)));
        c.SaveToFile(files.last(), -1);
    }
    TDataCollector merged;
    for (const QString &file : files) {
        TDataCollector c;
        c.LoadFromFile(file);
        merged.MergeData(c);
    }
    ASSERT_EQ(merged.SampleCount(), 30);
    ASSERT_EQ(merged.Routes()->Count(), 1);
    EXPECT_EQ(Hops(*merged.Routes()->First()), (std::vector<std::string>{"10.0.0.1", "<empty>", "192.0.2.1"}));
    EXPECT_EQ(merged.Routes()->AllHosts()->Count(), 2);
}

// A route change lands on the sample where the input's route changed (the
// sample both routes share), the joining hop's value there is its own, the
// leaving hop keeps its value there, and further merges do not move it.
TEST(MergeData, RouteChangesLandWhereTheInputChanged)
{
    const QString a = QStringLiteral("10.0.0.1"), b = QStringLiteral("10.0.0.2"), n = QStringLiteral("10.0.0.7");
    const THandSet set{.Count = 10, .Routes = {{0, 5, {a, b, Target}}, {5, 0, {a, n, Target}}}};
    TDataCollector source;
    Build(source, set);

    TDataCollector merged;
    merged.MergeData(source);
    for (int more = 1; more <= 3; ++more) {
        TDataCollector later;
        Build(later, {.First = Start + more * 100 * Second, .Count = 10, .Routes = {{0, 0, {a, n, Target}}}});
        merged.MergeData(later);
    }
    ASSERT_EQ(merged.SampleCount(), 40);
    ASSERT_EQ(merged.Routes()->Count(), 2);
    EXPECT_EQ(merged.Routes()->Get(0)->EndingSample(), 5);
    EXPECT_EQ(merged.Routes()->Get(1)->StartingSample(), 5);
    EXPECT_EQ(HostAt(merged, n)->Items(5), HandValue(set, 1, 5));
    EXPECT_EQ(HostAt(merged, n)->Items(4), SAMPLE_ABSENT);
    EXPECT_EQ(HostAt(merged, b)->Items(5), HandValue(set, 1, 5));
    EXPECT_EQ(HostAt(merged, b)->Items(4), HandValue(set, 1, 4));
}

// A shorter route begins a route of its own: the earlier samples keep their
// hops, and a hop that only the longer route had is still saved.
TEST(MergeData, AShrinkingRouteBeginsANewRoute)
{
    const QString a = QStringLiteral("10.0.0.1"), b = QStringLiteral("10.0.0.2"), c = QStringLiteral("10.0.0.3");
    TDataCollector own;
    TDataCollector input;
    Build(own, {.Count = 5, .Routes = {{0, 0, {a, b, c, Target}}}});
    Build(input, {.First = Start + 50 * Second, .Count = 5, .Routes = {{0, 0, {a, Target}}}});
    own.MergeData(input);
    ASSERT_EQ(own.Routes()->Count(), 2);
    EXPECT_EQ(Hops(*own.Routes()->Get(0)), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3", "192.0.2.1"}));
    EXPECT_EQ(Hops(*own.Routes()->Get(1)), (std::vector<std::string>{"10.0.0.1", "192.0.2.1"}));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("merged.tv2"));
    own.SaveToFile(file, -1);
    TDataCollector loaded;
    loaded.LoadFromFile(file);
    ASSERT_NE(HostAt(loaded, c), nullptr);
    EXPECT_EQ(HostAt(loaded, c)->Items(4), HandValue(THandSet{}, 2, 4));
}

// A hop, or the target, that is away for a while and comes back reads
// absent in between, not lost.
TEST(MergeData, ReturningHostsReadAbsentWhileAway)
{
    const QString a = QStringLiteral("10.0.0.1"), x = QStringLiteral("10.0.0.5"), y = QStringLiteral("10.0.0.6");
    TDataCollector merged;
    const std::vector<THandSet> sets = {
        {.First = Start, .Count = 5, .Routes = {{0, 0, {a, x, Target}}}},
        {.First = Start + 50 * Second, .Count = 5, .Routes = {{0, 0, {a, y}}}},
        {.First = Start + 100 * Second, .Count = 5, .Routes = {{0, 0, {a, x, Target}}}},
    };
    for (const THandSet &set : sets) {
        TDataCollector c;
        Build(c, set);
        merged.MergeData(c);
    }
    ASSERT_EQ(merged.SampleCount(), 15);
    for (const QString &address : {x, Target}) {
        SCOPED_TRACE(address.toStdString());
        TCustomHostInfo *host = HostAt(merged, address);
        for (qint32 s = 5; s < 10; ++s)
            EXPECT_EQ(host->Items(s), SAMPLE_ABSENT) << s;
        EXPECT_GE(host->Items(4), 0);
        EXPECT_GE(host->Items(10), 0);
    }
}

// Host IDs stay where they are unique: hosts of two files of one trace keep
// their common IDs, and a host that two sets knew under two IDs keeps the
// first one.
TEST(MergeData, HostIDsStayWhereUnique)
{
    const QString y = QStringLiteral("10.0.0.9");
    TDataCollector own;
    TDataCollector input;
    Build(own, {.Count = 5});
    Build(input,
          {.First = Start + 50 * Second, .Count = 5, .Routes = {{0, 0, {QStringLiteral("10.0.0.1"), y, Target}}}});
    const QString hopID = HostAt(own, QStringLiteral("10.0.0.1"))->UniqueID();
    HostAt(input, QStringLiteral("10.0.0.1"))->SetUniqueID(hopID);
    const QString targetID = HostAt(own, Target)->UniqueID();
    ASSERT_NE(HostAt(input, Target)->UniqueID(), targetID);
    // A new host whose ID another host has already gets an ID of its own.
    HostAt(input, y)->SetUniqueID(targetID);

    own.MergeData(input);
    EXPECT_EQ(HostAt(own, QStringLiteral("10.0.0.1"))->UniqueID(), hopID);
    EXPECT_EQ(HostAt(own, Target)->UniqueID(), targetID);
    EXPECT_NE(HostAt(own, y)->UniqueID(), targetID);
    QSet<QString> ids;
    const THostList *all = own.Routes()->AllHosts();
    for (qint32 i = 0; i < all->Count(); ++i)
        ids.insert(all->Entry(i)->UniqueID());
    EXPECT_EQ(ids.size(), all->Count());
}

TEST(FindOrCreateHost, MatchesAddressesAndSharesTheUnknownHop)
{
    TDataCollector c;
    Build(c, {.Count = 4, .Routes = {{0, 0, {QStringLiteral("10.0.0.1"), QStringLiteral("-"), Target}}}});
    TCustomHostInfo *dash = HostAt(c, QStringLiteral("-"));
    // In the collecting route already: "-" is shared, any other host is not.
    EXPECT_EQ(c.FindOrCreateHost(QString(), 4, true), dash);
    TCustomHostInfo *second = c.FindOrCreateHost(QStringLiteral(" 10.0.0.1 "), 4, false);
    EXPECT_NE(second, HostAt(c, QStringLiteral("10.0.0.1")));
    EXPECT_EQ(second->IPAddress(), QStringLiteral("10.0.0.1"));
    // The new host stands beside one of the route: absent before sample 4.
    EXPECT_EQ(second->Items(3), SAMPLE_ABSENT);
    EXPECT_EQ(second->SampleCount(), 4);

    // Address matching finds a host outside the route under another text of
    // its address, and pads its samples as absent up to the sample before.
    TCustomHostInfo *away = c.CreateHostInfo().release();
    away->SetIPAddress(QStringLiteral("10.0.0.8"));
    c.Routes()->AllHosts()->Add(away);
    EXPECT_EQ(c.FindOrCreateHost(QStringLiteral("10.0.0.010"), 7, true), away);
    EXPECT_EQ(away->SampleCount(), 7);
    EXPECT_EQ(away->Items(6), SAMPLE_ABSENT);
    EXPECT_NE(c.FindOrCreateHost(QStringLiteral("10.0.0.010"), 7, false), away);
}
