/*
 * Exercises THostList, a route's list of host pointers, against a stub data collector that creates
 * hosts and keeps the routes and the AllHosts list. Empty entries are stored as nullptr. Get reads
 * each one as a single placeholder host that the list asks its collector for, and Entry shows the
 * stored pointer. A list watches the hosts it holds, so a destroyed host leaves every list. The
 * tests also check when OnChange fires, how Assign copies, when the destination address may
 * change, and how hosts are found by address and ID.
 */
#include "CaughtMessage.h"
#include "HostInfo.h"
#include "HostList.h"
#include "Routes.h"
#include "StubCollector.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A TComponent whose Changed handler counts the list's OnChange calls.
class ChangeCounter : public TComponent
{
public:
    void Changed(TObject *) { ++Count; }
    int Count = 0;
};

TEST(HostListTest, EmptyEntryReadsAsTheListsOwnPlaceholder)
{
    TStubCollector collector;
    THostList list(&collector, QString());
    // Growing to index 1 gives two empty entries, so Count is 2.
    list.EnsureValidIndex(1);
    ASSERT_EQ(list.Count(), 2);

    TCustomHostInfo *placeholder = list.Get(0);
    EXPECT_EQ(list.Get(1), placeholder);
    EXPECT_EQ(list.Get(0), placeholder);
    // Both empty entries read as the same object, and the collector was asked for one host only.
    EXPECT_EQ(collector.Created, 1);
    EXPECT_TRUE(placeholder->IsPlaceholder());
    EXPECT_EQ(placeholder->IPAddress(), QString());
    EXPECT_EQ(placeholder->SampleCount(), 0);
    // The placeholder is not an entry of the list or of AllHosts, while Entry still shows the
    // stored nullptr.
    EXPECT_EQ(list.IndexOf(placeholder), -1);
    EXPECT_EQ(list.Entry(0), nullptr);
    EXPECT_EQ(collector.Routes.AllHosts()->IndexOf(placeholder), -1);

    placeholder->Clear(); // clearing a host drops its placeholder mark
    // Get hands back the same object after Clear and it reads as a placeholder again, so no second
    // placeholder is made.
    EXPECT_EQ(list.Get(1), placeholder);
    EXPECT_TRUE(placeholder->IsPlaceholder());
}

TEST(HostListTest, ProgramBugsRaise)
{
    // A list with no collector can hold an empty entry but cannot make a placeholder for it.
    THostList orphan(nullptr, QString());
    orphan.EnsureValidIndex(0);
    EXPECT_EQ(ErrorMessage([&] { orphan.Get(0); }),
              QStringLiteral("Can't create empty host before data collector assigned (program bug!)"));
    EXPECT_EQ(orphan.Entry(0), nullptr);

    // Indices below zero or at or past Count (here 1) raise EListError for Get, Put and Delete
    // alike.
    for (qint32 index : {-1, 1, 5}) {
        EXPECT_THROW(orphan.Get(index), EListError) << index;
        EXPECT_THROW(orphan.Put(index, nullptr), EListError) << index;
        EXPECT_THROW(orphan.Delete(index), EListError) << index;
    }
    // The failed calls leave the one entry in place.
    EXPECT_EQ(orphan.Count(), 1);
}

TEST(HostListTest, ChangesNotifyExceptIndexGrowthAndClear)
{
    TStubCollector collector;
    TCustomHostInfo *a = collector.NewHost(QStringLiteral("10.0.0.1"));
    THostList list(&collector, QStringLiteral("10.0.0.9"));
    ChangeCounter counter;
    // Each of the next four calls stores, replaces or removes an entry and fires OnChange once.
    list.SetOnChange(TNotifyEvent(&counter, &ChangeCounter::Changed));

    list.Add(a);
    list.Add(nullptr);
    list.Put(1, a);
    list.Delete(0);
    EXPECT_EQ(counter.Count, 4);
    // Growing with EnsureValidIndex and emptying with Clear add no calls, and Clear also resets
    // the destination address given at construction.
    list.EnsureValidIndex(3);
    EXPECT_EQ(list.Count(), 4);
    list.Clear();
    EXPECT_EQ(counter.Count, 4);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.DestinationAddress(), QString());
}

TEST(HostListTest, DestroyedHostLeavesEveryWatchingList)
{
    TStubCollector collector;
    TCustomHostInfo *a = collector.NewHost(QStringLiteral("10.0.0.1"));
    TCustomHostInfo *b = collector.NewHost(QStringLiteral("10.0.0.2"));
    THostList *first = collector.Routes.First();
    first->Add(a);
    first->Add(b);
    THostList other(&collector, QString());
    other.Add(b);
    other.Add(a);
    other.Add(b); // held twice: both entries must go

    // Destroying b removes it from AllHosts and from every list holding it: first goes from 2
    // entries to 1, and other from 3 to 1.
    delete b;
    EXPECT_EQ(collector.Routes.AllHosts()->Count(), 1);
    EXPECT_EQ(first->Count(), 1);
    EXPECT_EQ(first->Entry(0), a);
    ASSERT_EQ(other.Count(), 1);
    EXPECT_EQ(other.Entry(0), a);
}

TEST(HostListTest, HostMovedWithinAListStaysWatched)
{
    TStubCollector collector;
    TCustomHostInfo *a = collector.NewHost(QStringLiteral("10.0.0.1"));
    THostList list(&collector, QString());
    list.EnsureValidIndex(4);
    // Five empty entries, then a at index 4.
    list.Put(4, a);
    // Move it from position 4 to 3: for a moment it is held twice.
    list.Put(3, list.Get(4));
    // a is still held at index 3, so the list must keep watching it even though one of its two
    // entries was just emptied.
    list.Put(4, nullptr);
    EXPECT_TRUE(list.IsWatching(a));

    // The destroyed host's entry is removed, not emptied, so Count drops from 5 to 4.
    delete a;
    EXPECT_EQ(list.IndexOf(a), -1);
    EXPECT_EQ(list.Count(), 4);
}

TEST(HostListTest, WatchingFollowsNotifyOnHostFree)
{
    TStubCollector collector;
    TCustomHostInfo *a = collector.NewHost(QStringLiteral("10.0.0.1"));
    THostList list(&collector, QString());
    list.Add(a);
    list.Add(nullptr);
    EXPECT_TRUE(list.IsWatching(a));
    // Turning NotifyOnHostFree off ends the watch on hosts already held, and hosts added while it
    // is off are not watched.
    list.SetNotifyOnHostFree(false);
    EXPECT_FALSE(list.IsWatching(a));
    list.Add(a);
    EXPECT_FALSE(list.IsWatching(a));
    // Turning it back on watches every host still held.
    list.SetNotifyOnHostFree(true);
    EXPECT_TRUE(list.IsWatching(a));
    // The list is [a, empty, a], and deleting index 0 leaves [empty, a].
    list.Delete(0);
    EXPECT_TRUE(list.IsWatching(a)); // still held at index 1
    list.Delete(1);
    EXPECT_FALSE(list.IsWatching(a));
}

TEST(HostListTest, AssignCopiesEntriesAndEmptyEntriesStayEmpty)
{
    TStubCollector collector;
    TCustomHostInfo *a = collector.NewHost(QStringLiteral("10.0.0.1"));
    TCustomHostInfo *b = collector.NewHost(QStringLiteral("10.0.0.2"));
    THostList copy(&collector, QString());
    // copy holds b four times before Assign.
    copy.Add(b);
    copy.Add(b);
    copy.Add(b);
    copy.Add(b);
    ChangeCounter counter;
    copy.SetOnChange(TNotifyEvent(&counter, &ChangeCounter::Changed));
    {
        auto source = std::make_unique<THostList>(&collector, QStringLiteral("10.0.0.9"));
        source->SetStartingSample(7);
        source->Add(a);
        source->Add(nullptr);
        source->Add(a);
        TCustomHostInfo *sourcePlaceholder = source->Get(1);

        // Assign replaces the four b entries with the source's three, fires OnChange once and
        // drops the watch on b.
        copy.Assign(*source);
        ASSERT_EQ(copy.Count(), 3);
        EXPECT_EQ(copy.Entry(0), a);
        EXPECT_EQ(copy.Entry(1), nullptr);
        EXPECT_EQ(copy.Entry(2), a);
        // The empty entry is copied as nullptr, so copy reads its own placeholder, not the
        // source's.
        EXPECT_NE(copy.Get(1), sourcePlaceholder);
        EXPECT_EQ(counter.Count, 1);
        EXPECT_FALSE(copy.IsWatching(b));
        EXPECT_TRUE(copy.IsWatching(a));
        // Neither the source's starting sample 7 nor its destination address is taken over.
        EXPECT_EQ(copy.StartingSample(), 0);
        EXPECT_EQ(copy.DestinationAddress(), QString());

        // Handing another list's placeholder to Put or Add stores an empty entry.
        copy.Add(sourcePlaceholder);
        copy.Put(0, sourcePlaceholder);
        EXPECT_EQ(copy.Entry(3), nullptr);
        EXPECT_EQ(copy.Entry(0), nullptr);
    } // the source and its placeholder are gone
    // With the source gone, every entry reads as a or as copy's own empty-address placeholder, so
    // none points at the destroyed placeholder.
    for (qint32 i = 0; i < copy.Count(); ++i)
        EXPECT_TRUE(copy.Get(i)->IPAddress().isEmpty() || copy.Get(i) == a);
    EXPECT_TRUE(copy.Get(0)->IsPlaceholder());
}

TEST(HostListTest, DestinationAddressIsFixedOnceTheRouteHasData)
{
    TStubCollector collector;
    THostList list(&collector, QStringLiteral("10.0.0.9"));
    list.SetDestinationAddress(QStringLiteral("10.0.0.8")); // empty list: allowed
    EXPECT_EQ(list.DestinationAddress(), QStringLiteral("10.0.0.8"));
    list.Add(nullptr);
    // Once the list has any entry, even an empty one, setting the same address again is allowed,
    // but a different address raises and leaves the address as it was.
    EXPECT_NO_THROW(list.SetDestinationAddress(QStringLiteral("10.0.0.8")));
    EXPECT_EQ(ErrorMessage([&] { list.SetDestinationAddress(QStringLiteral("10.0.0.7")); }),
              QStringLiteral("Can't change destination address with data in route.  Program bug!"));
    EXPECT_EQ(list.DestinationAddress(), QStringLiteral("10.0.0.8"));
}

TEST(HostListTest, ReachedAndFinalDestination)
{
    TStubCollector collector;
    TCustomHostInfo *hop = collector.NewHost(QStringLiteral("10.0.0.1"));
    TCustomHostInfo *target = collector.NewHost(QStringLiteral("10.0.0.9"));

    THostList toTarget(&collector, QStringLiteral("10.0.0.9"));
    EXPECT_FALSE(toTarget.ReachedDestination());
    EXPECT_EQ(toTarget.FinalDestination(), target); // known from AllHosts
    toTarget.Add(hop);
    toTarget.Add(nullptr);
    // ReachedDestination stays false until the destination host is itself an entry, and an empty
    // entry after the hop does not count.
    EXPECT_FALSE(toTarget.ReachedDestination());
    EXPECT_EQ(toTarget.FinalDestination(), target);
    toTarget.Add(target);
    EXPECT_TRUE(toTarget.ReachedDestination());
    EXPECT_EQ(toTarget.FinalDestination(), target);

    // FinalDestination is nullptr when no host has the address, when the list has no address, or
    // when it has no collector.
    THostList unknown(&collector, QStringLiteral("10.0.0.50"));
    unknown.Add(hop);
    EXPECT_EQ(unknown.FinalDestination(), nullptr);
    THostList noDestination(&collector, QString());
    noDestination.Add(hop);
    EXPECT_EQ(noDestination.FinalDestination(), nullptr);
    THostList orphan(nullptr, QStringLiteral("10.0.0.9"));
    EXPECT_EQ(orphan.FinalDestination(), nullptr);
}

TEST(HostListTest, LookupByAddressAndID)
{
    TStubCollector collector;
    TCustomHostInfo *a = collector.NewHost(QStringLiteral("10.0.0.1"));
    TCustomHostInfo *b = collector.NewHost(QStringLiteral("10.0.0.10"));
    THostList list(&collector, QString());
    list.Add(nullptr);
    list.Add(b);
    list.Add(a);
    list.Add(a);

    const std::pair<const char *, TCustomHostInfo *> cases[] = {
        {" 10.0.0.1\t", a}, {"10.0.0.10", b}, {"10.0.0.01", nullptr}, {"10.0.0", nullptr}, {"10.0.0.2", nullptr}};
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(list.HostByIPAddress(QString::fromUtf8(text)), expected) << text;
    EXPECT_EQ(collector.Created, 2); // no placeholder made for the search
    // An empty address matches the list's placeholder.
    EXPECT_EQ(list.HostByIPAddress(QString()), list.Get(0));

    EXPECT_EQ(list.HostByID(a->UniqueID()), a);
    EXPECT_EQ(list.HostByID(b->UniqueID()), b);
    // HostByID also finds the placeholder by its UniqueID, and an unknown ID gives nullptr.
    EXPECT_EQ(list.HostByID(list.Get(0)->UniqueID()), list.Get(0));
    EXPECT_EQ(list.HostByID(QStringLiteral("HST-none")), nullptr);
}

TEST(DNSLookupListTest, FindsAddedEntriesByExactAddress)
{
    // AddIPLookup appends a new entry with an empty DNSName each time, even for an address already
    // present.
    TDNSLookupList list;
    TDNSLookupEntry *first = list.AddIPLookup(QStringLiteral("10.0.0.1"));
    EXPECT_EQ(first->DNSName, QString());
    first->DNSName = QStringLiteral("gw");
    TDNSLookupEntry *second = list.AddIPLookup(QStringLiteral("10.0.0.1"));
    EXPECT_EQ(list.Count(), 2);
    // Lookup returns the first entry with the address and, unlike HostByIPAddress, does not trim
    // spaces.
    EXPECT_EQ(list.GetEntryByIPAddress(QStringLiteral("10.0.0.1")), first);
    EXPECT_EQ(list.Items(1), second);
    EXPECT_EQ(list.GetEntryByIPAddress(QStringLiteral(" 10.0.0.1")), nullptr);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.GetEntryByIPAddress(QStringLiteral("10.0.0.1")), nullptr);
    // After Clear, index 0 is out of range and raises.
    EXPECT_THROW(list.Items(0), EListError);
}

} // namespace
