#pragma once

#include "SummaryChart.h"

class TSummaryTable;

// The periods of a summary table in numbers, read from its data rows through
// the summary's column table: period start, loss %, average, minimum and
// maximum. A value a period does not have gives NaN; rows of plain texts (the
// empty rows of a table that holds no summary) are left out. Where the rows
// skip more than a period and a half (files apart in time), a period without
// values one period after the last row marks the gap.
//
// A table of more than maxPoints rows is merged into runs of consecutive rows
// (minimum of the minimums, maximum of the maximums, mean of the averages and
// of the losses, the time of the run's first data row; a gap ends a run), so
// that half a million rows do not take long to draw.
TChartPeriods ChartPeriodsOf(const TSummaryTable &table, int maxPoints = 2000);
