#pragma once

#include "GridTypes.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <vector>

// The five status images of the hop cell.
enum TAggImages { agiGraphVisible, agiAlertEnabled, agiAlertFiring, agiTargetPaused, agiShortGraph };
inline constexpr int AggImageCount = 5;

// Resource name ("status_graphvisible", ...) and pixel size of each image.
QString AggImageResourceName(TAggImages image);
QSize AggImageSize(TAggImages image);

// The decoded status images, premultiplied ARGB. The process-wide instance
// loads them from the Qt resources (":/tracegrid/<name>.png") on first use.
class TAggImageDictionary
{
public:
    // The process-wide dictionary; raises "Missing Bitmaps for Trevalon grid
    // control" when an image is missing, unreadable or of the wrong size.
    static const TAggImageDictionary &Instance();

    // Decodes the five images from the PNG data that `readPng` returns for
    // each resource name; raises as Instance does.
    static std::unique_ptr<TAggImageDictionary> Load(const std::function<QByteArray(const QString &name)> &readPng);

    const QImage &Image(TAggImages image) const { return FImages[static_cast<size_t>(image)]; }

private:
    std::array<QImage, AggImageCount> FImages;
};

// Where one status image goes in a hop cell: its top-left corner.
struct TIconPlacement
{
    TAggImages Image = agiGraphVisible;
    int X = 0;
    int Y = 0;
};
// The images for `icons` at the right end of a cell whose right and bottom
// edges (exclusive) are given, bottom-aligned, in drawing order.
std::vector<TIconPlacement> StatusIconPlacements(TStatusColumnIcons icons, int right, int bottom);
