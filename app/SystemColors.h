#pragma once

#include "TVUtils.h"

#include <QColor>

// System colour values of the data model (TColor) resolved through the
// application palette: window = Base, window text = Text, button face = Button,
// button shadow = Dark, highlight = Highlight, tooltip = ToolTipBase/ToolTipText.

// The palette colour a system colour names.
QColor PaletteColor(TSystemColor which);

// A TColor (system colours resolved) as a QColor.
QColor ToQColor(TColor color);

// Makes ColorToRGB read the application palette. Call once a QApplication exists.
void InstallPaletteColorResolver();
