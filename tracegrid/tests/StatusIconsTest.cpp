/*
 * Checks the status-icon images and where they are placed in a cell. TAggImageDictionary loads
 * each image by its resource name through a reader function. An image that is empty, cannot be
 * decoded, or does not match its declared size makes the load throw an Exception with a fixed
 * message. StatusIconPlacements maps a set of icon flags to images and positions, given the cell's
 * right and bottom edges.
 */
#include "Exceptions.h"
#include "StatusIcons.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

namespace {

TEST(StatusIconsTest, TheResourcesHoldAllFiveImagesAtTheirSizes)
{
    // Every built-in image must match its declared size and be stored as premultiplied ARGB32.
    const TAggImageDictionary &images = TAggImageDictionary::Instance();
    for (int index = 0; index < AggImageCount; ++index) {
        const auto image = static_cast<TAggImages>(index);
        EXPECT_EQ(images.Image(image).size(), AggImageSize(image)) << index;
        EXPECT_EQ(images.Image(image).format(), QImage::Format_ARGB32_Premultiplied);
    }
    EXPECT_EQ(AggImageSize(agiAlertFiring), QSize(16, 11));
    EXPECT_EQ(AggImageResourceName(agiShortGraph), QStringLiteral("status_shortgraph"));
}

TEST(StatusIconsTest, AMissingOrMisfitImageFailsTheLoad)
{
    // Encodes a solid image of the given size as PNG bytes, so every reader below serves decodable
    // data unless a case deliberately breaks it.
    const auto png = [](QSize size) {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return data;
    };
    // A load that returns counts as a failure; a thrown Exception must carry the exact message.
    const auto expectMissing = [](const std::function<QByteArray(const QString &)> &read) {
        try {
            TAggImageDictionary::Load(read);
            ADD_FAILURE() << "no error";
        } catch (const Exception &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Missing Bitmaps for Trevalon grid control"));
        }
    };
    // Maps a resource name back to its declared size, and gives an empty size for an unknown name.
    const auto sizeOf = [](const QString &name) {
        for (int index = 0; index < AggImageCount; ++index)
            if (AggImageResourceName(static_cast<TAggImages>(index)) == name)
                return AggImageSize(static_cast<TAggImages>(index));
        return QSize();
    };
    // Correct data for every name loads without error.
    EXPECT_NE(TAggImageDictionary::Load([&](const QString &name) { return png(sizeOf(name)); }), nullptr);
    // The three failing readers break, in turn, one image's presence, one image's decoding, and
    // every image's width by a single pixel.
    expectMissing([&](const QString &name) {
        return name == QStringLiteral("status_alertfiring") ? QByteArray() : png(sizeOf(name));
    });
    expectMissing([&](const QString &name) {
        return name == QStringLiteral("status_shortgraph") ? QByteArray("not a png") : png(sizeOf(name));
    });
    expectMissing([&](const QString &name) { return png(sizeOf(name) + QSize(1, 0)); });
}

TEST(StatusIconsTest, IconsSitAtTheRightEndBottomAligned)
{
    struct TCase
    {
        TStatusColumnIcons Icons;
        std::vector<std::tuple<TAggImages, int, int>> Expected;
    };
    // A cell whose right edge is 28 and bottom edge 17.
    const TCase cases[] = {
        {sciGraph, {{agiGraphVisible, 16, 6}}},
        {sciGraph | sciAlert, {{agiShortGraph, 16, 12}, {agiAlertEnabled, 17, 1}}},
        {sciGraph | sciAlert | sciAlertFiring, {{agiShortGraph, 16, 12}, {agiAlertFiring, 11, 1}}},
        {sciGraph | sciPaused | sciAlertFiring, {{agiShortGraph, 16, 12}, {agiTargetPaused, 19, 2}}},
        {sciAlert, {{agiAlertEnabled, 17, 1}}},
        {sciPaused | sciAlert, {{agiTargetPaused, 19, 2}}},
        {{}, {}},
    };
    // Each flag set is placed in a cell with right edge 28 and bottom edge 17. Graph together with
    // alert switches to the short graph, a firing alert replaces the enabled-alert icon, a paused
    // target replaces both, and an empty set places nothing.
    for (const TCase &c : cases) {
        const std::vector<TIconPlacement> placements = StatusIconPlacements(c.Icons, 28, 17);
        ASSERT_EQ(placements.size(), c.Expected.size()) << c.Icons.toInt();
        for (size_t i = 0; i < placements.size(); ++i) {
            EXPECT_EQ(placements[i].Image, std::get<0>(c.Expected[i])) << c.Icons.toInt();
            EXPECT_EQ(placements[i].X, std::get<1>(c.Expected[i])) << c.Icons.toInt();
            EXPECT_EQ(placements[i].Y, std::get<2>(c.Expected[i])) << c.Icons.toInt();
        }
    }
}

} // namespace
