/*
 * Resolves the data model's system colours through the current application palette.
 * InstallPaletteColorResolver registers ResolveFromPalette, so ColorToRGB, and with it ToQColor,
 * reads the palette for system colours.
 */
#include "SystemColors.h"

#include <QApplication>
#include <QPalette>

QColor PaletteColor(TSystemColor which)
{
    // The palette is read on every call, so a palette change applies to the next lookup.
    const QPalette palette = QApplication::palette();
    switch (which) {
    case TSystemColor::Window:
        return palette.color(QPalette::Base);
    case TSystemColor::WindowText:
        return palette.color(QPalette::Text);
    case TSystemColor::ButtonFace:
        return palette.color(QPalette::Button);
    case TSystemColor::ButtonText:
        return palette.color(QPalette::ButtonText);
    case TSystemColor::ButtonShadow:
        return palette.color(QPalette::Dark);
    case TSystemColor::Highlight:
        return palette.color(QPalette::Highlight);
    case TSystemColor::HighlightText:
        return palette.color(QPalette::HighlightedText);
    case TSystemColor::InfoBackground:
        return palette.color(QPalette::ToolTipBase);
    case TSystemColor::InfoText:
        return palette.color(QPalette::ToolTipText);
    }
    // Reached only for a value outside the listed enumerators.
    return QColor(Qt::black);
}

QColor ToQColor(TColor color)
{
    // ColorToRGB resolves a system colour before the channels are read.
    const TColor rgb = ColorToRGB(color);
    return QColor(rgb.Red(), rgb.Green(), rgb.Blue());
}

namespace {

TColor ResolveFromPalette(TSystemColor which)
{
    const QColor c = PaletteColor(which);
    // Alpha is dropped; each channel is already 0 to 255, so the casts keep its value.
    return TColor::FromRGB(static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
                           static_cast<std::uint8_t>(c.blue()));
}

} // namespace

void InstallPaletteColorResolver()
{
    SetSystemColorResolver(&ResolveFromPalette);
}
