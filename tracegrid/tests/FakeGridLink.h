/*
 * A test double for StatListGridLink whose behaviour is set through its public fields before use.
 * A statistics list reaches it through the overrides, and every hook only reads those fields or
 * counts its own calls. Change and resync notices go back to List when it is set, so a test can
 * watch the round trip.
 */
#pragma once

// A grid as far as statistics views see one: a sample window, an optional
// host-range override, user-value handlers and a column table, counting the
// statistics-changed notices it gets.

#include "GridTypes.h"
#include "HostInfoStatList.h"
#include "HostInfoStatView.h"

#include <functional>
#include <map>
#include <vector>

class FakeGridLink : public StatListGridLink
{
public:
    TCustomTrevalonGrid *trevalonGrid() noexcept override { return nullptr; }
    qint32 firstIncludedSample() const override { return First; }
    qint32 lastIncludedSample() const override { return Last; }
    // With no HostRange set, startSample and endSample stay as the caller passed them.
    void getHostRange(THostInfoStatView *view, qint32 &startSample, qint32 &endSample) override
    {
        if (HostRange)
            HostRange(view, startSample, endSample);
    }
    // Returns false and does not touch value or the call count for any index that has no handler
    // in UserValues.
    bool calcUserValue(THostInfoStatView *view, qint32 index, QVariant &value) override
    {
        const auto it = UserValues.find(index);
        if (it == UserValues.end())
            return false;
        ++UserValueCalls;
        value = it->second(view);
        return true;
    }
    // Columns.at throws std::out_of_range for an index the test did not fill in.
    void columnInfo(qint32 columnIndex, TGridColumnType &type, qint32 &calcUserValueIndex) override
    {
        type = Columns.at(static_cast<size_t>(columnIndex)).first;
        calcUserValueIndex = Columns.at(static_cast<size_t>(columnIndex)).second;
    }
    // The count goes up even when List is null; it is forwarded only when List is set.
    void statisticsChanged() override
    {
        ++Changes;
        if (List)
            List->NoteStatisticsChanged();
    }
    void refreshHostList() override
    {
        if (List)
            List->ResyncList();
    }
    void newHostView(THostInfoStatView *) override { ++NewHosts; }

    qint32 First = 0;
    // The largest qint32, so the window has no upper end unless a test lowers it.
    qint32 Last = 0x7FFFFFFF;
    std::function<void(THostInfoStatView *, qint32 &, qint32 &)> HostRange;
    std::map<qint32, std::function<QVariant(THostInfoStatView *)>> UserValues;
    std::vector<std::pair<TGridColumnType, qint32>> Columns;
    THostInfoStatList *List = nullptr;
    int Changes = 0;
    int NewHosts = 0;
    int UserValueCalls = 0;
};
