#pragma once

#include "Component.h"
#include "Exceptions.h"
#include "GridTypes.h"

#include <QRect>
#include <QString>
#include <QVariant>
#include <QtGlobal>

#include <memory>
#include <utility>
#include <vector>

class QPainter;
class GridColumnSet;

// (Canvas, HostInfo (null for header cells), var Rect, Column, Col, Row,
// var Handled): custom drawing of one cell.
using TOnDrawCell = TEvent<QPainter * /*Canvas*/, THostInfoStatView * /*HostInfo*/, QRect & /*Rect*/,
                           TGridColumn * /*Column*/, qint32 /*Col*/, qint32 /*Row*/, bool & /*Handled*/>;

// Raised for a bad column name or a grid column number past the shown ones.
TV_DECLARE_EXCEPTION(EGridColumnError, Exception);

// One column definition of the trace grid: type, caption, hint, width,
// visibility and resize weight. The grid shows the visible definitions in
// list order; hidden ones keep their widths.
class TGridColumn : public TComponent
{
public:
    // Owned by (and created through) the grid's AddColumn; a column made
    // without a grid works on its own fields only.
    explicit TGridColumn(GridColumnSet *AOwner = nullptr);
    ~TGridColumn() override;

    const QString &Name() const noexcept { return FName; }
    // Raises "Invalid column name: <Value>" for a non-identifier.
    void SetName(const QString &Value);
    TGridColumnType ColumnType() const noexcept { return FColumnType; }
    void SetColumnType(TGridColumnType Value) noexcept { FColumnType = Value; }
    const QString &Hint() const noexcept { return FHint; }
    void SetHint(const QString &Value) { FHint = Value; }
    const QString &Caption() const noexcept { return FCaption; }
    // Derives the name from the caption when the column has none yet.
    void SetCaption(const QString &Value);
    bool CanChangeVisible() const noexcept { return FCanChangeVisible; }
    void SetCanChangeVisible(bool Value) noexcept { FCanChangeVisible = Value; }
    float SizeAbility() const noexcept { return FSizeAbility; }
    void SetSizeAbility(float Value) noexcept { FSizeAbility = Value; }
    bool Visible() const noexcept { return FVisible; }
    void SetVisible(bool Value);
    // The stored width (the grid column's width is copied into it on every
    // width synchronisation).
    qint32 Width() const noexcept { return FWidth; }
    void SetWidth(qint32 Value);
    qint32 CalcUserValueIndex() const noexcept { return FCalcUserValueIndex; }
    void SetCalcUserValueIndex(qint32 Value) noexcept { FCalcUserValueIndex = Value; }
    qint32 ColIndex() const { return GetColIndex(); }
    qint32 GetColIndex() const;
    void SetColIndex(qint32 Value);
    const TOnDrawCell &OnDrawCell() const noexcept { return FOnDrawCell; }
    void SetOnDrawCell(const TOnDrawCell &Value) { FOnDrawCell = Value; }
    TOnCalcUserValue GetOnCalcUserValue() const;
    void SetOnCalcUserValue(const TOnCalcUserValue &Value);

    QVariant GetSetupData(const QString &Name) const;
    void SetSetupData(const QString &Name, const QVariant &Value);

    // Hides the column, then removes it from the grid's definition list (the
    // object stays with its owner).
    void RemoveColumn();
    // Takes the next user-value index of the grid (-1 without one), stores
    // it as CalcUserValueIndex and returns it.
    qint32 GetUniqueUserIDValue();

    GridColumnSet *ColumnSet() const noexcept { return LGrid; }
    TCustomTrevalonGrid *Grid() const;

    // Fires OnDrawCell with a copy of Rect.
    virtual void DoDrawCell(QPainter *Canvas, THostInfoStatView *HostInfo, const QRect &Rect, qint32 Col, qint32 Row,
                            bool &Handled);

private:
    friend class GridColumnSet;

    TGridColumnType FColumnType = ctHop;
    QString FHint;
    QString FCaption;
    float FSizeAbility = 0;
    bool FVisible = true;
    qint32 FWidth = 0;
    TOnDrawCell FOnDrawCell;
    std::vector<std::pair<QVariant, QVariant>> LSetupData;
    GridColumnSet *LGrid = nullptr;
    qint32 FCalcUserValueIndex = -1;
    bool FCanChangeVisible = true;
    QString FName;
};

// The column definitions of a trace grid and the width rules that tie them
// to the grid's cell columns. The grid control derives from it and provides
// the cell columns through the hooks below; tests use a plain fake.
class GridColumnSet
{
public:
    GridColumnSet();
    virtual ~GridColumnSet();
    GridColumnSet(const GridColumnSet &) = delete;
    GridColumnSet &operator=(const GridColumnSet &) = delete;

    // The ten default columns, at the screen's pixels per inch.
    void AddDefaultColumns();

    TGridColumn *AddColumn(TGridColumnType AColumnType, const QString &AHint, const QString &ACaption,
                           float ASizeAbility, bool AVisible, qint32 AWidth);
    // Appends a definition (keeping the first graph column last).
    void AddColumn(TGridColumn *NewColumn);
    qint32 ColumnIndexByName(const QString &AName) const;
    // EListError outside the list.
    TGridColumn *ColumnDefByIndex(qint32 Index) const;
    // The definition shown in grid column Col; raises "Specified column
    // position (<Col>) out of range." when none is.
    TGridColumn *ColumnDefByColumnNum(qint32 Col) const;
    qint32 ColumnDefCount() const noexcept { return static_cast<qint32>(FColDefs.size()); }
    qint32 GetColumnDefCount() const noexcept { return ColumnDefCount(); }
    // Grid column number of a visible definition, -1 when hidden or absent.
    qint32 GridColumnOf(const TGridColumn *Column) const;

    TOnCalcUserValue GetOnCalcUserValue(qint32 Index);
    void SetOnCalcUserValue(qint32 Index, const TOnCalcUserValue &Value);

    // "Caption:width, ..." over all definitions; -1 for a hidden one.
    QString ColumnWidths() const { return GetColumnWidths(); }
    QString GetColumnWidths() const;
    void SetColumnWidths(const QString &Value);
    // Reaction to a change of a grid column's width.
    void ColWidthsChanged();
    // Spreads the width that grid column Col gave up over the weighted
    // columns to its right, the last column taking the rest.
    void DistributeWidthChange(qint32 Col, qint32 OldWidth, qint32 NewWidth);

protected:
    // The cell columns of the grid.
    virtual qint32 gridColCount() const = 0;
    virtual void setGridColCount(qint32 count) = 0;
    virtual qint32 gridColWidth(qint32 col) const = 0;
    // Setting a width runs ColWidthsChanged, as the toolkit's grid does.
    virtual void setGridColWidth(qint32 col, qint32 width) = 0;
    virtual qint32 gridClientWidth() const = 0;
    // Asks for a size pass (the width fill) later; nothing without a window.
    virtual void requestSizePass() {}
    virtual double screenPixelsPerInch() const { return 96.0; }
    // The next user-value index, -1 when there is no statistics list.
    virtual qint32 takeUniqueUserID() { return -1; }
    // Fires OnColWidthsChanged.
    virtual void colWidthsChangedEvent() {}
    // The grid control itself, null for a fake.
    virtual TCustomTrevalonGrid *columnGrid() noexcept { return nullptr; }

    std::vector<TGridColumn *> FColDefs;
    std::vector<TOnCalcUserValue> LOnCalcUserValues;
    qint32 LInColWidthsChangeCount = 0;

private:
    friend class TGridColumn;
    void RemoveDefinition(TGridColumn *Column);
    void MoveDefinition(TGridColumn *Column, qint32 NewIndex);
    std::vector<std::unique_ptr<TGridColumn>> LOwnedColumns;
};

// Name derived from a caption (the first character a letter or "_", the
// rest letters, digits or "_"; may be empty).
QString ColumnNameFromCaption(const QString &Caption);
bool IsValidColumnName(const QString &Name);
