#pragma once

#include <QColor>
#include <QRgb>

// The trace grid's palette (opaque RGB). Other colours of the grid come from
// the widget palette.
namespace GraphConstants {

// Hop badge: average at or below the warning threshold, above it, above bad.
inline constexpr QRgb HopColorGood = qRgb(133, 198, 96);
inline constexpr QRgb HopColorWarning = qRgb(255, 182, 65);
inline constexpr QRgb HopColorBad = qRgb(247, 75, 64);
// Graph background bands: 0 to warning, warning to bad, above bad. The bad
// band also tints the last row of a route that did not reach its target.
inline constexpr QRgb GraphBandGood = qRgb(224, 241, 214);
inline constexpr QRgb GraphBandWarning = qRgb(255, 237, 206);
inline constexpr QRgb GraphBandBad = qRgb(254, 210, 206);
// Fill of the packet-loss bar.
inline constexpr QRgb PacketLossBarColor = qRgb(255, 192, 192);
// Connector lines between hops and the average circle.
inline constexpr QRgb AvgLineColor = qRgb(255, 0, 0);
// The cross at the most recent sample.
inline constexpr QRgb CurrentSampleColor = qRgb(0, 0, 255);
// Text of the PL% column.
inline constexpr QRgb PacketLossTextColor = qRgb(255, 0, 0);

} // namespace GraphConstants
