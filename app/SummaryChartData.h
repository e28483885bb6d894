#pragma once

#include "SummaryChart.h"

#include <QLocale>

class TCellFormat;
class TSummaryTable;

// The periods of a summary table in numbers, read back from its cell texts
// as written with `format` made for `locale`: period start (column 0), loss % (1), average (2),
// minimum (3) and maximum (4). Empty cells give NaN; a row whose time cannot
// be read is left out, and so are the empty rows of a table that holds no
// summary.
//
// A table of more than maxPoints rows is merged into runs of consecutive rows
// (minimum of the minimums, maximum of the maximums, mean of the averages and
// of the losses, the time of the run's first row), so that half a million rows
// neither take long to read nor to draw.
TChartPeriods ChartPeriodsOf(const TSummaryTable &table, const TCellFormat &format, const QLocale &locale,
                             int maxPoints = 2000);
