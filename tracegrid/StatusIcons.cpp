/*
 * Holds a fixed table with a resource name and expected pixel size for each status image. Load
 * reads every image through the given reader, and StatusIconPlacements positions the status images
 * for a hop cell.
 */
#include "StatusIcons.h"

#include "Exceptions.h"

namespace {

struct TImageInfo
{
    const char *Name;
    int Width;
    int Height;
};

// Indexed by TAggImages value, so the entries follow that enum's order.
constexpr TImageInfo ImageInfos[AggImageCount] = {
    {"status_graphvisible", 11, 10}, {"status_alertenabled", 10, 10}, {"status_alertfiring", 16, 11},
    {"status_targetpaused", 6, 8},   {"status_shortgraph", 11, 4},
};

} // namespace

QString AggImageResourceName(TAggImages image)
{
    return QString::fromLatin1(ImageInfos[image].Name);
}

QSize AggImageSize(TAggImages image)
{
    return {ImageInfos[image].Width, ImageInfos[image].Height};
}

std::unique_ptr<TAggImageDictionary> TAggImageDictionary::Load(
    const std::function<QByteArray(const QString &name)> &readPng)
{
    auto dictionary = std::make_unique<TAggImageDictionary>();
    for (int index = 0; index < AggImageCount; ++index) {
        const auto image = static_cast<TAggImages>(index);
        QImage decoded;
        const QByteArray data = readPng(AggImageResourceName(image));
        // A missing, undecodable or wrongly sized image aborts the whole load; the partly filled
        // dictionary is freed with its unique_ptr.
        if (data.isEmpty() || !decoded.loadFromData(data, "PNG") || decoded.size() != AggImageSize(image))
            throw Exception(QStringLiteral("Missing Bitmaps for Trevalon grid control"));
        dictionary->FImages[static_cast<size_t>(index)] = decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    return dictionary;
}

// Positions are measured from the cell's bottom-right corner. Example: graph alone puts the full
// graph at right-12, bottom-11. Graph with an alert puts the short graph at right-12, bottom-5 and
// the alert at right-11, bottom-16. Paused wins over firing, and firing over alert, so there is at
// most one second image.
std::vector<TIconPlacement> StatusIconPlacements(TStatusColumnIcons icons, int right, int bottom)
{
    const auto place = [right, bottom](TAggImages image, int rightGap, int bottomGap) {
        const QSize size = AggImageSize(image);
        return TIconPlacement{image, right - size.width() - rightGap, bottom - bottomGap - size.height()};
    };
    std::vector<TIconPlacement> placements;
    const bool second = icons & (sciAlert | sciAlertFiring | sciPaused);
    if (icons & sciGraph) {
        if (!second) {
            placements.push_back(place(agiGraphVisible, 1, 1));
            return placements;
        }
        placements.push_back(place(agiShortGraph, 1, 1));
    }
    // The second image keeps its place above the short graph, shown or not.
    const int base = AggImageSize(agiShortGraph).height();
    if (icons & sciPaused)
        placements.push_back(place(agiTargetPaused, 3, base + 3));
    else if (icons & sciAlertFiring)
        placements.push_back(place(agiAlertFiring, 1, base + 1));
    else if (icons & sciAlert)
        placements.push_back(place(agiAlertEnabled, 1, base + 2));
    return placements;
}
