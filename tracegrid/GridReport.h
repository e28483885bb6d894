#pragma once

#include <QString>

class TCustomTrevalonGrid;

// The text report of a trace grid, lines ending in CR LF.
//
// SummaryOnly: a statistics table, one line per hop (sent, errors, loss,
// minimum, maximum, average, columns sized to their contents). Otherwise a
// sample listing, one line per hop with every sample of the grid's window,
// then the destination's ping statistics. Both start with the target, its
// address and the window's time span; a route that did not reach its
// destination ends with "Destination not reached in 35 hops".
//
// Numbers use the locale's decimal separator; times the locale's short
// date and long time, or with IsoDates "yyyy-MM-dd HH:mm:ss". A bound
// data collector is required.
QString GridReportText(TCustomTrevalonGrid &Grid, bool SummaryOnly, bool IsoDates = false);
