/*
 * Draws anti-aliased shapes, FreeType text and blended images into an attached QImage through AGG.
 * TState holds one chain of rendering buffer, pixel format, base renderer and solid scanline
 * renderer, so Attach only re-points the buffer and the chain follows. It also holds the drawing
 * state: premultiplied fill and line colours, their on/off flags, a translation added to every
 * user coordinate, and the current font. Drawing calls do nothing while detached. Font only
 * records a family and height; the first text call asks fontconfig for a file through a
 * process-wide cache and loads it into FreeType.
 */
#include "AggSurface.h"

#include <agg_basics.h>
#include <agg_conv_stroke.h>
#include <agg_conv_transform.h>
#include <agg_ellipse.h>
#include <agg_font_cache_manager.h>
#include <agg_font_freetype.h>
#include <agg_path_storage.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_rounded_rect.h>
#include <agg_scanline_u.h>
#include <agg_trans_affine.h>

#include <fontconfig/fontconfig.h>

#include <QFile>
#include <QHash>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <mutex>

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "ARGB32 images are BGRA in memory only on little-endian machines");

namespace {

using TPixFmt = agg::pixfmt_bgra32_pre;
using TRendererBase = agg::renderer_base<TPixFmt>;
using TRendererSolid = agg::renderer_scanline_aa_solid<TRendererBase>;
using TFontEngine = agg::font_engine_freetype_int32;
using TFontManager = agg::font_cache_manager<TFontEngine>;

// Converts a QColor into AGG's premultiplied 8-bit colour to match the premultiplied pixel format;
// half-transparent pure red (255, 0, 0, 128) becomes about (128, 0, 0, 128).
agg::rgba8 Premultiplied(const QColor &color)
{
    agg::rgba8 result(static_cast<agg::int8u>(color.red()), static_cast<agg::int8u>(color.green()),
                      static_cast<agg::int8u>(color.blue()), static_cast<agg::int8u>(color.alpha()));
    result.premultiply();
    return result;
}

} // namespace

struct TAggSurface::TState
{
    agg::rendering_buffer Buffer;
    // Members are constructed in declaration order and each of these four binds to the one above,
    // so they must keep this order.
    TPixFmt PixFmt{Buffer};
    TRendererBase Renderer{PixFmt};
    TRendererSolid Solid{Renderer};
    agg::rasterizer_scanline_aa<> Rasterizer;
    agg::scanline_u8 Scanline;
    agg::path_storage Path;
    // Null while detached; every method that touches pixels checks it first.
    QImage *Image = nullptr;

    // Accumulated translation in pixels, added to user coordinates at draw time.
    double Dx = 0;
    double Dy = 0;
    bool HasFill = true;
    bool HasLine = true;
    agg::rgba8 Fill{255, 255, 255, 255};
    agg::rgba8 LineCol{0, 0, 0, 255};
    double LineW = 1.0;

    TFontEngine FontEngine;
    TFontManager FontManager{FontEngine};
    QString FontFamily;
    // Pixel height handed to FreeType; while FontLoaded is false, EnsureFont loads the font file
    // first and then applies this height.
    double FontHeight = 0;
    bool FontLoaded = false;
    TAggAlignX AlignX = TAggAlignX::Left;
    TAggAlignY AlignY = TAggAlignY::Bottom;

    template <class VertexSource>
    void Render(VertexSource &source, const agg::rgba8 &color)
    {
        // Without the reset, the rasterizer would keep the previous shape's cells and draw them
        // again.
        Rasterizer.reset();
        Rasterizer.add_path(source);
        Solid.color(color);
        agg::render_scanlines(Rasterizer, Scanline, Solid);
    }

    // Fills and outlines a path given in user coordinates.
    template <class VertexSource>
    void Draw(VertexSource &source, bool fill, bool line)
    {
        if (!Image)
            return;
        // The fill uses the path exactly as given, so edges on integer coordinates cover whole
        // pixels only.
        if (fill && HasFill) {
            agg::trans_affine shift = agg::trans_affine_translation(Dx, Dy);
            agg::conv_transform<VertexSource> moved(source, shift);
            Render(moved, Fill);
        }
        // A zero or negative width draws no outline at all.
        if (line && HasLine && LineW > 0) {
            // The half-pixel shift centres the stroke on pixel centres, and square caps extend
            // each end by half the width. A 1-pixel line from (5, 2) to (5, 4) spans x 5..6 and y
            // 2..5, which is column 5, rows 2 to 4.
            agg::trans_affine shift = agg::trans_affine_translation(Dx + 0.5, Dy + 0.5);
            agg::conv_stroke<VertexSource> stroke(source);
            stroke.width(LineW);
            stroke.line_cap(agg::square_cap);
            agg::conv_transform<agg::conv_stroke<VertexSource>> moved(stroke, shift);
            Render(moved, LineCol);
        }
    }

    // Returns true once the font is loaded. It returns false when fontconfig finds no file or
    // FreeType cannot load it; FontLoaded then stays false, so every later text call tries again.
    bool EnsureFont()
    {
        if (FontLoaded)
            return true;
        const QString file = TAggSurface::FontFileFor(FontFamily);
        if (file.isEmpty())
            return false;
        const QByteArray name = QFile::encodeName(file);
        if (!FontEngine.load_font(name.constData(), 0, agg::glyph_ren_agg_gray8))
            return false;
        // Flips glyphs to the image's downward y axis.
        FontEngine.flip_y(true);
        FontEngine.hinting(true);
        FontEngine.height(FontHeight);
        FontLoaded = true;
        return true;
    }
};

TAggSurface::TAggSurface() : d(std::make_unique<TState>()) {}

TAggSurface::~TAggSurface() = default;

// Q_ASSERT checks the format only in debug builds. The buffer takes the image's own stride, and
// reset_clipping(true) makes the whole image the clip box.
void TAggSurface::Attach(QImage &image)
{
    Q_ASSERT(image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_RGB32);
    d->Image = &image;
    d->Buffer.attach(image.bits(), static_cast<unsigned>(image.width()), static_cast<unsigned>(image.height()),
                     static_cast<int>(image.bytesPerLine()));
    d->PixFmt.attach(d->Buffer);
    d->Renderer.attach(d->PixFmt);
    d->Renderer.reset_clipping(true);
    d->Dx = d->Dy = 0;
}

void TAggSurface::Detach()
{
    // Only the image pointer is cleared. Path building and font settings still work, but nothing
    // is drawn until the next Attach.
    d->Image = nullptr;
}

bool TAggSurface::IsAttached() const
{
    return d->Image != nullptr;
}

int TAggSurface::Width() const
{
    return d->Image ? d->Image->width() : 0;
}

int TAggSurface::Height() const
{
    return d->Image ? d->Image->height() : 0;
}

void TAggSurface::Translate(double dx, double dy)
{
    // Calls add up: Translate(10, 0) twice gives Dx = 20 until ResetTransform or Attach.
    d->Dx += dx;
    d->Dy += dy;
}

void TAggSurface::ResetTransform()
{
    d->Dx = d->Dy = 0;
}

void TAggSurface::ClearAll(const QColor &color)
{
    if (d->Image)
        d->Renderer.clear(Premultiplied(color));
}

void TAggSurface::ClipBox(double x1, double y1, double x2, double y2)
{
    if (!d->Image)
        return;
    const auto px = [](double v) { return static_cast<int>(std::floor(v)); };
    // Turns the exclusive right/bottom edge into AGG's inclusive one. With no translation,
    // ClipBox(0, 0, 10, 5) clips to pixels 0..9 by 0..4.
    d->Renderer.clip_box(px(x1 + d->Dx), px(y1 + d->Dy), px(x2 + d->Dx) - 1, px(y2 + d->Dy) - 1);
}

void TAggSurface::ResetClipBox()
{
    if (d->Image)
        d->Renderer.reset_clipping(true);
}

void TAggSurface::ClearClipBox(const QColor &color)
{
    if (!d->Image)
        return;
    const agg::rect_i box = d->Renderer.clip_box();
    // copy_bar writes the colour over the pixels instead of blending with them, so a translucent
    // colour replaces what was there.
    d->Renderer.copy_bar(box.x1, box.y1, box.x2, box.y2, Premultiplied(color));
}

void TAggSurface::FillColor(const QColor &color)
{
    d->Fill = Premultiplied(color);
    // Setting a colour turns the fill back on after NoFill; LineColor does the same for outlines.
    d->HasFill = true;
}

void TAggSurface::NoFill()
{
    d->HasFill = false;
}

void TAggSurface::LineColor(const QColor &color)
{
    d->LineCol = Premultiplied(color);
    d->HasLine = true;
}

void TAggSurface::NoLine()
{
    d->HasLine = false;
}

void TAggSurface::LineWidth(double width)
{
    d->LineW = width;
}

void TAggSurface::Rectangle(double x1, double y1, double x2, double y2)
{
    // A local path, so drawing a rectangle leaves the polygon being built in d->Path untouched.
    agg::path_storage path;
    path.move_to(x1, y1);
    path.line_to(x2, y1);
    path.line_to(x2, y2);
    path.line_to(x1, y2);
    path.close_polygon();
    d->Draw(path, true, true);
}

void TAggSurface::RoundedRect(double x1, double y1, double x2, double y2, double radius)
{
    agg::rounded_rect shape(x1, y1, x2, y2, radius);
    // Shrinks a radius that is too large for the rectangle, so the corners cannot overlap.
    shape.normalize_radius();
    d->Draw(shape, true, true);
}

void TAggSurface::Ellipse(double cx, double cy, double rx, double ry)
{
    agg::ellipse shape(cx, cy, rx, ry);
    d->Draw(shape, true, true);
}

void TAggSurface::Line(double x1, double y1, double x2, double y2)
{
    agg::path_storage path;
    path.move_to(x1, y1);
    path.line_to(x2, y2);
    // Fill is off because an open two-point path encloses no area.
    d->Draw(path, false, true);
}

void TAggSurface::ResetPath()
{
    d->Path.remove_all();
}

void TAggSurface::MoveTo(double x, double y)
{
    // MoveTo does not clear the path, so several sub-paths can build up and are drawn together.
    d->Path.move_to(x, y);
}

void TAggSurface::LineTo(double x, double y)
{
    d->Path.line_to(x, y);
}

void TAggSurface::LineRel(double dx, double dy)
{
    d->Path.line_rel(dx, dy);
}

void TAggSurface::ClosePolygon()
{
    d->Path.close_polygon();
}

void TAggSurface::DrawPath()
{
    // The path is kept after drawing; without ResetPath the next DrawPath draws it again, plus
    // anything added since.
    d->Draw(d->Path, true, true);
}

void TAggSurface::Font(const QString &family, double pixelHeight)
{
    // Same family and height: nothing to do. A new family forces a reload in EnsureFont. A
    // height-only change goes straight to a loaded engine, or is applied on the next load.
    if (family == d->FontFamily && pixelHeight == d->FontHeight)
        return;
    if (family != d->FontFamily)
        d->FontLoaded = false;
    d->FontFamily = family;
    d->FontHeight = pixelHeight;
    if (d->FontLoaded)
        d->FontEngine.height(pixelHeight);
}

void TAggSurface::TextAlignment(TAggAlignX alignX, TAggAlignY alignY)
{
    d->AlignX = alignX;
    d->AlignY = alignY;
}

// Sums each glyph's advance plus the kerning against the glyph before it, in font pixels and
// without the translation. It returns 0 when the font cannot be loaded, and glyphs the font lacks
// are skipped.
double TAggSurface::TextWidth(const QString &text)
{
    if (!d->EnsureFont())
        return 0;
    double x = 0;
    double y = 0;
    // Clears the kerning partner left over from an earlier call.
    d->FontManager.reset_last_glyph();
    // UCS-4 makes a surrogate pair a single code point, and so a single glyph.
    for (const char32_t code : text.toUcs4()) {
        const agg::glyph_cache *glyph = d->FontManager.glyph(code);
        if (!glyph)
            continue;
        d->FontManager.add_kerning(&x, &y);
        x += glyph->advance_x;
    }
    return x;
}

double TAggSurface::CapHeight()
{
    if (!d->EnsureFont())
        return 0;
    d->FontManager.reset_last_glyph();
    const agg::glyph_cache *glyph = d->FontManager.glyph('H');
    if (!glyph)
        return d->FontHeight;
    // The ink height of 'H'; when the font has no 'H', the em height is returned instead.
    return std::abs(glyph->bounds.y2 - glyph->bounds.y1);
}

void TAggSurface::Text(double x, double y, const QString &text)
{
    if (!d->Image || !d->EnsureFont())
        return;
    double dx = 0;
    if (d->AlignX == TAggAlignX::Center)
        dx = -TextWidth(text) / 2;
    else if (d->AlignX == TAggAlignX::Right)
        dx = -TextWidth(text);
    // The baseline sits at y by default and y grows downward, so Center and Top move the baseline
    // down. With a cap height of 8, Top at y = 10 puts the baseline at 18.
    double dy = 0;
    if (d->AlignY == TAggAlignY::Center)
        dy = CapHeight() / 2;
    else if (d->AlignY == TAggAlignY::Top)
        dy = CapHeight();

    // Whole-pixel origins keep hinted glyphs sharp.
    double penX = std::round(x + dx + d->Dx);
    double penY = std::round(y + dy + d->Dy);
    // Text always uses the last fill colour, even after NoFill.
    d->Solid.color(d->Fill);
    // TextWidth and CapHeight above moved the manager's last glyph, so it must be reset again
    // before kerning the first real glyph.
    d->FontManager.reset_last_glyph();
    for (const char32_t code : text.toUcs4()) {
        const agg::glyph_cache *glyph = d->FontManager.glyph(code);
        if (!glyph)
            continue;
        d->FontManager.add_kerning(&penX, &penY);
        // Moves the glyph's cached scanlines to the pen position.
        d->FontManager.init_embedded_adaptors(glyph, penX, penY);
        // A blank glyph (a space) has no pixels; its stored bounds are the
        // empty box's sentinels, which must not be offset.
        if (glyph->data_type == agg::glyph_data_gray8 && glyph->bounds.x1 <= glyph->bounds.x2)
            agg::render_scanlines(d->FontManager.gray8_adaptor(), d->FontManager.gray8_scanline(), d->Solid);
        penX += glyph->advance_x;
        penY += glyph->advance_y;
    }
}

void TAggSurface::BlendImage(const QImage &image, int x, int y, int alpha)
{
    if (!d->Image || image.isNull())
        return;
    // The source must be premultiplied BGRA so the same pixel format can read it.
    QImage source = image.format() == QImage::Format_ARGB32_Premultiplied
                        ? image
                        : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The source buffer is only read by blend_from, so the const_cast leaves the image's pixels
    // unchanged.
    agg::rendering_buffer buffer(const_cast<agg::int8u *>(source.constBits()), static_cast<unsigned>(source.width()),
                                 static_cast<unsigned>(source.height()), static_cast<int>(source.bytesPerLine()));
    TPixFmt sourcePixels(buffer);
    const int dx = static_cast<int>(std::lround(x + d->Dx));
    const int dy = static_cast<int>(std::lround(y + d->Dy));
    // The clamped alpha acts as an extra coverage on each pixel's own alpha; 128 draws the image
    // at about half strength.
    d->Renderer.blend_from(sourcePixels, nullptr, dx, dy, static_cast<agg::cover_type>(std::clamp(alpha, 0, 255)));
}

QString TAggSurface::FontFileFor(const QString &family)
{
    // The mutex guards the shared cache and fontconfig configuration, because surfaces may run on
    // several threads.
    static std::mutex lock;
    static QHash<QString, QString> files;
    const std::lock_guard<std::mutex> guard(lock);
    const auto found = files.constFind(family);
    if (found != files.cend())
        return *found;

    // A configuration of our own, freed at exit: fontconfig's default one
    // is never freed whole and shows up as a leak.
    struct TConfig
    {
        FcConfig *Config = FcInitLoadConfigAndFonts();
        ~TConfig()
        {
            if (Config)
                FcConfigDestroy(Config);
        }
    };
    // Created on the first lookup that misses the cache, inside the lock.
    static TConfig config;

    QString result;
    if (config.Config) {
        const QByteArray name = family.toUtf8();
        FcPattern *pattern = FcNameParse(reinterpret_cast<const FcChar8 *>(name.constData()));
        if (pattern) {
            // fontconfig needs both substitution steps before matching; FcFontMatch then picks the
            // closest font, so an unknown family still yields some file.
            FcConfigSubstitute(config.Config, pattern, FcMatchPattern);
            FcDefaultSubstitute(pattern);
            FcResult matchResult = FcResultNoMatch;
            FcPattern *match = FcFontMatch(config.Config, pattern, &matchResult);
            if (match) {
                FcChar8 *file = nullptr;
                if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
                    result = QString::fromUtf8(reinterpret_cast<const char *>(file));
                FcPatternDestroy(match);
            }
            FcPatternDestroy(pattern);
        }
    }
    // Empty results are cached as well, so a family with no file is not looked up again.
    files.insert(family, result);
    return result;
}
