/*
 * Keeps a trace grid's column definitions in step with the grid's cell columns. GridColumnSet owns
 * the TGridColumn objects and holds them in FColDefs in display order. Only visible definitions
 * map to cell columns, numbered left to right. Column setters for visibility and width call back
 * into the set, and SetColumnWidths rebuilds the cell columns from FColDefs, while
 * ColWidthsChanged copies widths changed in the grid back into the definitions.
 * LInColWidthsChangeCount stops those two directions from feeding each other, since setting a cell
 * width runs ColWidthsChanged.
 */
#include "GridColumn.h"

#include "CommaText.h"
#include "HostList.h"

#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {

bool IsAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool IsNameStart(QChar c)
{
    return IsAsciiLetter(c) || c == QLatin1Char('_');
}

bool IsNameChar(QChar c)
{
    return IsNameStart(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// ASCII letters folded, everything else as it is.
bool SameIgnoringAsciiCase(const QString &a, const QString &b)
{
    // Strings of different length never match, so "Hop" and "Hops" differ before any character is
    // compared.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        QChar x = a[i];
        QChar y = b[i];
        if (x == y)
            continue;
        // Only ASCII letters fold, so "PL%" matches "pl%", but two different non-letters such as
        // "%" and "_" never match.
        if (!IsAsciiLetter(x) || !IsAsciiLetter(y) || x.toLower() != y.toLower())
            return false;
    }
    return true;
}

// std::nearbyint rounds in the current rounding mode; under the default mode, ties go to the even
// neighbour, so 42.5 gives 42 and 43.5 gives 44.
qint32 RoundHalfEven(double value)
{
    return static_cast<qint32>(std::nearbyint(value));
}

} // namespace

// Skips everything before the first letter or "_", keeps that character, then drops any non-name
// characters after it: "PL%" gives "PL", "1st Hop" gives "stHop", and "%" gives "".
QString ColumnNameFromCaption(const QString &Caption)
{
    qsizetype start = 0;
    while (start < Caption.size() && !IsNameStart(Caption[start]))
        ++start;
    QString name;
    for (qsizetype i = start; i < Caption.size(); ++i) {
        if (i == start || IsNameChar(Caption[i]))
            name += Caption[i];
    }
    return name;
}

// "_1" passes, "1a" fails on its first character, and an empty name fails.
bool IsValidColumnName(const QString &Name)
{
    if (Name.isEmpty() || !IsNameStart(Name[0]))
        return false;
    return std::all_of(Name.begin(), Name.end(), IsNameChar);
}

// --- TGridColumn -----------------------------------------------------------

TGridColumn::TGridColumn(GridColumnSet *AOwner) : LGrid(AOwner) {}

TGridColumn::~TGridColumn()
{
    SendFreeNotices();
}

TCustomTrevalonGrid *TGridColumn::Grid() const
{
    return LGrid ? LGrid->columnGrid() : nullptr;
}

void TGridColumn::SetName(const QString &Value)
{
    // On a bad name the exception leaves FName unchanged.
    if (!IsValidColumnName(Value))
        throw EGridColumnError(QStringLiteral("Invalid column name: ") + Value);
    FName = Value;
}

void TGridColumn::SetCaption(const QString &Value)
{
    // A name is derived only while the column has none, so later caption changes keep the first
    // name. An empty or taken name gets a numbered suffix: "PL%" gives "PL", or "PL_1" (then
    // "PL_2" and so on) when "PL" already exists, and "%" gives "Col_1". Duplicates are checked
    // case-insensitively through ColumnIndexByName.
    if (FName.isEmpty()) {
        QString name = ColumnNameFromCaption(Value);
        if (name.isEmpty() || (LGrid && LGrid->ColumnIndexByName(name) >= 0)) {
            const QString base = name.isEmpty() ? QStringLiteral("Col") : name;
            for (qint32 i = 1;; ++i) {
                name = base + QLatin1Char('_') + QString::number(i);
                if (!LGrid || LGrid->ColumnIndexByName(name) < 0)
                    break;
            }
        }
        FName = name;
    }
    FCaption = Value;
}

void TGridColumn::SetVisible(bool Value)
{
    if (Value == FVisible)
        return;
    // The set matches "Caption:width" (or "Caption:-1") by caption, sets FVisible there and
    // rebuilds the cell columns, so the grid changes before the field assignment below.
    if (LGrid) {
        LGrid->SetColumnWidths(FCaption + QLatin1Char(':') + (Value ? QString::number(FWidth) : QStringLiteral("-1")));
    }
    FVisible = Value;
}

void TGridColumn::SetWidth(qint32 Value)
{
    // Only a shown column that is already in the list has a cell column. Setting its width runs
    // ColWidthsChanged, which copies grid widths back, and FWidth is then set to Value.
    if (LGrid && FVisible) {
        const qint32 col = LGrid->GridColumnOf(this);
        if (col >= 0)
            LGrid->setGridColWidth(col, Value);
    }
    FWidth = Value;
}

qint32 TGridColumn::GetColIndex() const
{
    if (!LGrid)
        return -1;
    // The position counts hidden definitions too, unlike GridColumnOf, which counts only visible
    // ones.
    const auto &defs = LGrid->FColDefs;
    const auto it = std::find(defs.begin(), defs.end(), this);
    return it == defs.end() ? -1 : static_cast<qint32>(it - defs.begin());
}

void TGridColumn::SetColIndex(qint32 Value)
{
    if (!LGrid)
        return;
    // Hiding first drops the cell column, and showing again rebuilds the cells from the new list
    // order. A hidden column stays hidden, and both SetVisible calls return at once.
    const bool wasVisible = FVisible;
    SetVisible(false);
    LGrid->MoveDefinition(this, Value);
    SetVisible(wasVisible);
}

void TGridColumn::RemoveColumn()
{
    // Hides first so the cell column goes away while the definition can still be matched by
    // caption.
    SetVisible(false);
    if (LGrid)
        LGrid->RemoveDefinition(this);
}

qint32 TGridColumn::GetUniqueUserIDValue()
{
    FCalcUserValueIndex = LGrid ? LGrid->takeUniqueUserID() : -1;
    return FCalcUserValueIndex;
}

TOnCalcUserValue TGridColumn::GetOnCalcUserValue() const
{
    // A column that never took an index (-1) uses slot 0.
    return LGrid ? LGrid->GetOnCalcUserValue(std::max(FCalcUserValueIndex, 0)) : TOnCalcUserValue();
}

void TGridColumn::SetOnCalcUserValue(const TOnCalcUserValue &Value)
{
    if (LGrid)
        LGrid->SetOnCalcUserValue(std::max(FCalcUserValueIndex, 0), Value);
}

QVariant TGridColumn::GetSetupData(const QString &Name) const
{
    // Linear search with ASCII-insensitive keys; the first stored key that matches wins.
    for (const auto &entry : LSetupData) {
        if (SameIgnoringAsciiCase(entry.first.toString(), Name))
            return entry.second;
    }
    return QVariant();
}

void TGridColumn::SetSetupData(const QString &Name, const QVariant &Value)
{
    for (auto &entry : LSetupData) {
        if (SameIgnoringAsciiCase(entry.first.toString(), Name)) {
            entry.second = Value;
            return;
        }
    }
    // New keys go at the end, and an existing key keeps its stored spelling.
    LSetupData.emplace_back(QVariant(Name), Value);
}

void TGridColumn::DoDrawCell(QPainter *Canvas, THostInfoStatView *HostInfo, const QRect &Rect, qint32 Col, qint32 Row,
                             bool &Handled)
{
    if (!FOnDrawCell.IsEmpty()) {
        // The handler takes a non-const rect, so it gets a local copy; its changes do not reach
        // the caller.
        QRect copy = Rect;
        FOnDrawCell(Canvas, HostInfo, copy, this, Col, Row, Handled);
    }
}

// --- GridColumnSet -----------------------------------------------------------

GridColumnSet::GridColumnSet() = default;

GridColumnSet::~GridColumnSet()
{
    // The raw pointer list is emptied before the owning list destroys the columns.
    FColDefs.clear();
    LOwnedColumns.clear();
}

void GridColumnSet::AddDefaultColumns()
{
    // The hop column cannot be hidden by the user. Only Name (1.5) and Latency (1.0) have a resize
    // weight. Err, Min and Max start hidden.
    AddColumn(ctHop, QStringLiteral("The number of hops each host is from your computer."), QStringLiteral("Hop"), 0,
              true, 28)
        ->SetCanChangeVisible(false);
    AddColumn(ctErr, QStringLiteral("The count of the number of lost packets."), QStringLiteral("Err"), 0, false, 34);
    AddColumn(ctPacketLoss, QStringLiteral("The % of lost packets."), QStringLiteral("PL%"), 0, true, 34);
    AddColumn(ctIP, QStringLiteral("The IP address for the host."), QStringLiteral("IP"), 0, true, 90);
    AddColumn(ctDNSName, QStringLiteral("The looked-up name of the host (DNS Name)."), QStringLiteral("Name"), 1.5f,
              true, 120);
    AddColumn(ctAvgTime, QStringLiteral("The average response time for this host (in millseconds)."),
              QStringLiteral("Avg"), 0, true, 34);
    AddColumn(ctMinTime, QStringLiteral("The minimum response time for this host (in millseconds)."),
              QStringLiteral("Min"), 0, false, 34);
    AddColumn(ctMaxTime, QStringLiteral("The maximum response time for this host (in millseconds)."),
              QStringLiteral("Max"), 0, false, 34);
    AddColumn(ctCurTime, QStringLiteral("The most recent response for this host (in millseconds)."),
              QStringLiteral("Cur"), 0, true, 34);
    AddColumn(ctGraph, QStringLiteral("The graphical representation of response times."), QStringLiteral("Latency"),
              1.0f, true, 120);
}

TGridColumn *GridColumnSet::AddColumn(TGridColumnType AColumnType, const QString &AHint, const QString &ACaption,
                                      float ASizeAbility, bool AVisible, qint32 AWidth)
{
    // The set owns the column, and its constructor already links it to this set, so SetCaption
    // checks names against the existing definitions.
    LOwnedColumns.push_back(std::make_unique<TGridColumn>(this));
    TGridColumn *column = LOwnedColumns.back().get();
    column->SetColumnType(AColumnType);
    column->SetHint(AHint);
    column->SetCaption(ACaption);
    column->SetSizeAbility(ASizeAbility);
    column->SetVisible(AVisible);
    // Widths are given at 96 pixels per inch and scaled: at 120 ppi, 34 becomes 42.5, which rounds
    // to 42; at 144 ppi, 34 becomes 51.
    column->SetWidth(RoundHalfEven(screenPixelsPerInch() / 96.0 * AWidth));
    AddColumn(column);
    return column;
}

void GridColumnSet::AddColumn(TGridColumn *NewColumn)
{
    // Columns made elsewhere are linked here. The set does not take ownership of them.
    NewColumn->LGrid = this;
    FColDefs.push_back(NewColumn);
    // Any graph column already in the list moves behind a newly added non-graph column: [Hop,
    // Latency] plus Err gives [Hop, Err, Latency].
    if (NewColumn->ColumnType() != ctGraph) {
        const auto graph = std::find_if(FColDefs.begin(), FColDefs.end() - 1,
                                        [](const TGridColumn *c) { return c->ColumnType() == ctGraph; });
        if (graph != FColDefs.end() - 1) {
            TGridColumn *moved = *graph;
            FColDefs.erase(graph);
            FColDefs.push_back(moved);
        }
    }
    // Applies the new column's visibility and width through the caption-matched width string,
    // which also rebuilds the cell columns.
    SetColumnWidths(NewColumn->Caption() + QLatin1Char(':')
                    + (NewColumn->Visible() ? QString::number(NewColumn->Width()) : QStringLiteral("-1")));
}

qint32 GridColumnSet::ColumnIndexByName(const QString &AName) const
{
    // Returns the list position of the first matching name, or -1 when none matches.
    for (size_t i = 0; i < FColDefs.size(); ++i) {
        if (SameIgnoringAsciiCase(FColDefs[i]->Name(), AName))
            return static_cast<qint32>(i);
    }
    return -1;
}

TGridColumn *GridColumnSet::ColumnDefByIndex(qint32 Index) const
{
    if (Index < 0 || Index >= ColumnDefCount())
        ThrowListIndexError(Index);
    return FColDefs[static_cast<size_t>(Index)];
}

TGridColumn *GridColumnSet::ColumnDefByColumnNum(qint32 Col) const
{
    // With the default columns, Err is hidden, so Col 2 is IP: Hop is 0 and PL% is 1.
    qint32 shown = 0;
    for (TGridColumn *column : FColDefs) {
        if (!column->Visible())
            continue;
        if (shown == Col)
            return column;
        ++shown;
    }
    throw EGridColumnError(QStringLiteral("Specified column position (%1) out of range.").arg(Col));
}

qint32 GridColumnSet::GridColumnOf(const TGridColumn *Column) const
{
    // The count stops at Column itself, so IP gives 2 and the hidden Err gives -1.
    qint32 shown = 0;
    for (const TGridColumn *column : FColDefs) {
        if (column == Column)
            return column->Visible() ? shown : -1;
        if (column->Visible())
            ++shown;
    }
    return -1;
}

TOnCalcUserValue GridColumnSet::GetOnCalcUserValue(qint32 Index)
{
    if (Index < 0)
        return TOnCalcUserValue();
    // Reading past the end grows the list with empty handlers, so the call always returns a value.
    if (static_cast<size_t>(Index) >= LOnCalcUserValues.size())
        LOnCalcUserValues.resize(static_cast<size_t>(Index) + 1);
    return LOnCalcUserValues[static_cast<size_t>(Index)];
}

void GridColumnSet::SetOnCalcUserValue(qint32 Index, const TOnCalcUserValue &Value)
{
    if (Index < 0)
        return;
    if (static_cast<size_t>(Index) >= LOnCalcUserValues.size())
        LOnCalcUserValues.resize(static_cast<size_t>(Index) + 1);
    LOnCalcUserValues[static_cast<size_t>(Index)] = Value;
}

QString GridColumnSet::GetColumnWidths() const
{
    QStringList entries;
    for (const TGridColumn *column : FColDefs) {
        const qint32 col = GridColumnOf(column);
        // A shown column reports its live cell width, and any other column reports its stored
        // width. An entry looks like "Err:-1" when hidden.
        const qint32 width = col >= 0 && col < gridColCount() ? gridColWidth(col) : column->Width();
        entries << column->Caption() + QLatin1Char(':')
                       + (column->Visible() ? QString::number(width) : QStringLiteral("-1"));
    }
    return entries.join(QStringLiteral(", "));
}

void GridColumnSet::SetColumnWidths(const QString &Value)
{
    // Setting cell widths below runs ColWidthsChanged; the raised count makes it return at once,
    // and the scoped Restore lowers the count again even when an exception leaves early.
    ++LInColWidthsChangeCount;
    struct Restore
    {
        qint32 &count;
        ~Restore() { --count; }
    } restore{LInColWidthsChangeCount};

    if (!Value.isEmpty()) {
        // Saves the current cell widths into the visible definitions first, so widths changed in
        // the grid survive the rebuild.
        qint32 shown = 0;
        for (TGridColumn *column : FColDefs) {
            if (!column->Visible())
                continue;
            if (shown < gridColCount())
                column->FWidth = gridColWidth(shown);
            ++shown;
        }
        for (const QString &item : FromCommaText(Value)) {
            if (item.isEmpty())
                continue;
            // The split is at the last colon, so a caption may itself contain colons.
            const qsizetype colon = item.lastIndexOf(QLatin1Char(':'));
            if (colon < 0)
                continue;
            const QString caption = item.left(colon);
            bool ok = false;
            qint32 width = item.mid(colon + 1).toInt(&ok);
            // A width that is not a number falls back to 35, so "Err:x" shows Err at width 35.
            if (!ok)
                width = 35;
            for (TGridColumn *column : FColDefs) {
                if (!SameIgnoringAsciiCase(column->Caption(), caption))
                    continue;
                // A negative width hides the column and keeps its stored width, so "Err:-1" hides
                // Err and "Err:40" shows it at 40. Only the first definition with that caption
                // changes.
                if (width < 0) {
                    column->FVisible = false;
                } else {
                    column->FVisible = true;
                    column->FWidth = width;
                }
                break;
            }
        }
    }

    // Rebuilds the cell columns from the visible definitions in list order, growing the count as
    // needed and trimming any surplus at the end. An empty Value reaches this step unchanged.
    qint32 shown = 0;
    for (TGridColumn *column : FColDefs) {
        if (!column->Visible())
            continue;
        if (shown >= gridColCount())
            setGridColCount(shown + 1);
        setGridColWidth(shown, column->FWidth);
        ++shown;
    }
    if (gridColCount() != shown)
        setGridColCount(shown);
    requestSizePass();
}

void GridColumnSet::ColWidthsChanged()
{
    // Runs nothing while SetColumnWidths or another pass of this method is in progress.
    if (LInColWidthsChangeCount != 0)
        return;
    ++LInColWidthsChangeCount;
    struct Restore
    {
        qint32 &count;
        ~Restore() { --count; }
    } restore{LInColWidthsChangeCount};
    // The event fires before the stored widths are refreshed from the grid.
    colWidthsChangedEvent();
    qint32 shown = 0;
    for (TGridColumn *column : FColDefs) {
        if (!column->Visible())
            continue;
        if (shown < gridColCount())
            column->FWidth = gridColWidth(shown);
        ++shown;
    }
}

void GridColumnSet::DistributeWidthChange(qint32 Col, qint32 OldWidth, qint32 NewWidth)
{
    if (NewWidth == OldWidth)
        return;
    const qint32 count = gridColCount();
    if (count <= 0)
        return;
    // A cell column counts as weighted only when it lies inside the grid and its definition has a
    // positive resize weight.
    const auto weighted = [&](qint32 c) { return c >= 0 && c < count && ColumnDefByColumnNum(c)->SizeAbility() > 0; };
    float total = 0;
    for (qint32 c = Col + 1; c < count; ++c) {
        if (weighted(c))
            total += static_cast<float>(std::max(25, gridColWidth(c)));
    }
    // rest is positive when column Col shrank (width handed to the right) and negative when it
    // grew.
    qint32 rest = OldWidth - NewWidth;
    if (total > 0) {
        const float ratio = static_cast<float>(rest) / total;
        // The last column is left out here because it takes whatever is left of rest below.
        for (qint32 c = Col + 1; c < count - 1; ++c) {
            if (!weighted(c))
                continue;
            const qint32 width = gridColWidth(c);
            // Each width counts as at least 25 here, as in the total above, so the shares add up
            // to rest before rounding.
            qint32 share = RoundHalfEven(static_cast<double>(static_cast<float>(std::max(width, 25)) * ratio));
            // A share may not push a column below 10 pixels. The clamped share is what leaves
            // rest.
            if (width + share < 10)
                share = 10 - width;
            setGridColWidth(c, width + share);
            rest -= share;
        }
    }
    // Worked case: Col 0 goes from 100 to 80, rest 20, columns 1 and 2 are weighted at 60 and 40.
    // The total is 100 and the ratio 0.2, so column 1 gets 12 (72) and column 2 takes the
    // remaining 8 (48).
    const qint32 last = count - 1;
    const qint32 lastWidth = gridColWidth(last);
    if (lastWidth + rest < 10)
        rest = 10 - lastWidth;
    setGridColWidth(last, lastWidth + rest);

    qint32 sum = 0;
    for (qint32 c = 0; c < last; ++c)
        sum += gridColWidth(c);
    const qint32 client = gridClientWidth();
    // When the columns before the last leave more than 10 pixels of the client area, the last
    // column is set to fill it exactly. With 80 + 72 and a client width of 200, 48 already fills
    // it, so nothing changes.
    if (sum < client - 10 && sum + gridColWidth(last) != client)
        setGridColWidth(last, client - sum);
}

void GridColumnSet::RemoveDefinition(TGridColumn *Column)
{
    const auto it = std::find(FColDefs.begin(), FColDefs.end(), Column);
    if (it != FColDefs.end())
        FColDefs.erase(it);
}

void GridColumnSet::MoveDefinition(TGridColumn *Column, qint32 NewIndex)
{
    const auto it = std::find(FColDefs.begin(), FColDefs.end(), Column);
    if (it == FColDefs.end())
        return;
    FColDefs.erase(it);
    // The index is clamped to the list after removal, so 99 appends and a negative index puts the
    // column first.
    const size_t at = static_cast<size_t>(std::clamp<qint32>(NewIndex, 0, ColumnDefCount()));
    FColDefs.insert(FColDefs.begin() + static_cast<std::ptrdiff_t>(at), Column);
}
