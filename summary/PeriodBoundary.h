#pragma once

#include "Exceptions.h"

#include <QtGlobal>

// The boundary arithmetic of the period summary. Times and lengths are day
// counts.

// A period length that the time values cannot step by.
TV_DECLARE_EXCEPTION(EPeriodTooShort, Exception);

// The boundary after one period crossing: Boundary + Length (a double
// addition); with Normalize the result moves onto the multiple of Length
// that it has most recently passed after being pushed forward by a hundredth
// of a period: trunc((0.01 * Length + b) / Length) * Length in long double,
// stored as a double. Raises EPeriodTooShort when the result is not later
// than Boundary.
double NextBoundary(double Boundary, double Length, bool Normalize);

struct TBoundarySkip
{
    double PeriodStart = 0; // the boundary before the last step
    double Boundary = 0;    // the first boundary at or after the time
    qint64 Steps = 0;
};

// Applies NextBoundary at least once and until Time is no later than the
// boundary, with arithmetic instead of one step per period, giving exactly
// the values of the loop. Raises EPeriodTooShort when the loop would not end
// (a period too short for the magnitude of the times) and Exception for a
// time that is not finite.
TBoundarySkip SkipBoundaries(double Boundary, double Length, bool Normalize, double Time);
