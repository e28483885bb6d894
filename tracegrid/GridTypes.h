#pragma once

// Types shared by the trace grid's statistics views, their list, the column
// definitions and the grid control.

#include "MulticastNotifier.h"

#include <QFlags>
#include <QString>
#include <QVariant>
#include <QtGlobal>

class TCustomTrevalonGrid;
class TGridColumn;
class THostInfoStatView;

// What a grid column shows.
enum TGridColumnType : quint8 {
    ctHop = 0,
    ctErr = 1,
    ctPacketLoss = 2,
    ctIP = 3,
    ctDNSName = 4,
    ctAvgTime = 5,
    ctMinTime = 6,
    ctMaxTime = 7,
    ctCurTime = 8,
    ctGraph = 9,
    ctUser = 10,
};

enum TSortOrder { soAscending = 0, soDescending = 1 };

// Status icons of a hop cell.
enum TStatusColumnIcon { sciGraph = 0x1, sciAlert = 0x2, sciAlertFiring = 0x4, sciPaused = 0x8 };
Q_DECLARE_FLAGS(TStatusColumnIcons, TStatusColumnIcon)
Q_DECLARE_OPERATORS_FOR_FLAGS(TStatusColumnIcons)

// State of a cell being drawn. gdFixed marks the header row.
enum TGridDrawStateFlag { gdSelected = 0x1, gdFocused = 0x2, gdFixed = 0x4 };
Q_DECLARE_FLAGS(TGridDrawState, TGridDrawStateFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TGridDrawState)

// (Grid, Host, var StartSample, var EndSample): a per-host sample range.
using THostRangeCalc =
    TEvent<TObject * /*Grid*/, THostInfoStatView * /*Host*/, qint32 & /*StartSample*/, qint32 & /*EndSample*/>;
// (Sender = the grid, HostInfo, Index, var Value): computes a user value.
using TOnCalcUserValue =
    TEvent<TObject * /*Sender*/, THostInfoStatView * /*HostInfo*/, qint32 /*Index*/, QVariant & /*Value*/>;

// Variant values of user columns: "unassigned" is an invalid QVariant, "null"
// a QVariant holding std::nullptr_t.
inline QVariant NullVariant()
{
    return QVariant::fromValue(nullptr);
}
inline bool IsNullVariant(const QVariant &value)
{
    return value.metaType() == QMetaType::fromType<std::nullptr_t>();
}

// What a statistics view asks of the grid that shows it. The grid control
// implements it; tests may use a small fake.
class StatViewGridLink
{
public:
    virtual ~StatViewGridLink() = default;

    // The grid control itself; null for a link that is not one.
    virtual TCustomTrevalonGrid *trevalonGrid() noexcept = 0;
    // The grid-wide sample window.
    virtual qint32 firstIncludedSample() const = 0;
    virtual qint32 lastIncludedSample() const = 0;
    // Lets the grid's OnGetHostRange handler, when set, change the range.
    virtual void getHostRange(THostInfoStatView *view, qint32 &startSample, qint32 &endSample) = 0;
    // Runs the user-value handler of Index with Value; false (Value left
    // alone) when no handler is set for Index.
    virtual bool calcUserValue(THostInfoStatView *view, qint32 index, QVariant &value) = 0;
    // Type and user-value index of the definition at position ColumnIndex of
    // the grid's definition list (all definitions, shown or not); the
    // grid's errors for a bad position.
    virtual void columnInfo(qint32 columnIndex, TGridColumnType &type, qint32 &calcUserValueIndex) = 0;
    // The statistics of a view went stale (the grid's list may resort).
    virtual void statisticsChanged() = 0;
};
