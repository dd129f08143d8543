// EMF text records: EMR_EXTTEXTOUTA and EMR_EXTTEXTOUTW, the latter also as glyph indices,
// EMR_POLYTEXTOUTA and EMR_POLYTEXTOUTW (several such runs in one record) and EMR_SMALLTEXTOUT.
#include <cstdint>
#include <vector>

#include "formats/metafile/EmfRecords.h"
#include "formats/metafile/MetafileSupport.h"

namespace kx::metafile {
namespace {

// EMR_SMALLTEXTOUT's own flags: no clipping rectangle in the record, one byte a character.
constexpr std::uint32_t kEtoNoRect = 0x100, kEtoSmallChars = 0x200;

constexpr std::size_t kEmrTextBytes = 40;

void drawRun(GdiPlayer& p, QPointF reference, const QString& text, bool wide,
             const std::vector<double>& dx, const std::vector<double>& dy, std::uint32_t options,
             QRectF rect) {
    if (wide && (options & kEtoGlyphIndex)) {
        p.glyphOut(reference, text, dx, dy, int(options), rect);
        return;
    }
    p.textOut(reference, text, dx, dy, int(options), rect);
}

// One EMRTEXT: a run of text with its reference point, options, rectangle and advances, its
// string and advances where the record's offsets say. `wide`: UTF-16 text, else bytes in the
// font's charset.
void emrText(const EmfRecord& record, ByteReader& r, GdiPlayer& p, bool wide) {
    const QPointF reference = emfPoint(r);
    const std::uint32_t chars = r.u32(), offString = r.u32(), options = r.u32();
    const QRectF rect = emfRect(r);
    const std::uint32_t offDx = r.u32();
    if (!r.ok())
        return;
    if (chars > record.bytes.size())
        throw malformed(Dialect::Emf, QStringLiteral("text beyond its record"));
    QString text;
    if (wide) {
        text = emfUtf16(emfPart(record.bytes, offString, chars * 2), chars);
    } else {
        const ByteReader s = emfPart(record.bytes, offString, chars);
        text = decodeText(QByteArray(reinterpret_cast<const char*>(s.data()), qsizetype(chars)),
                          p.state().font.charset);
    }
    std::vector<double> dx, dy;
    const bool pdy = options & kEtoPdy;
    const std::size_t values = std::size_t(chars) * (pdy ? 2 : 1);
    if (offDx != 0 && chars > 0) {
        ByteReader d = emfPart(record.bytes, offDx, std::uint32_t(values * 4));
        for (std::uint32_t i = 0; i < chars; ++i) {
            dx.push_back(d.s32());
            if (pdy)
                dy.push_back(d.s32());
        }
    }
    // EMR_EXTTEXTOUTA spaces bytes, not characters; without a match the font's own spacing is
    // used.
    if (dx.size() != std::size_t(text.size())) {
        dx.clear();
        dy.clear();
    }
    drawRun(p, reference, text, wide, dx, dy, options, rect);
}

void extTextOut(const EmfRecord& record, ByteReader& r, GdiPlayer& p) {
    r.skip(16 + 4 + 8); // bounds, graphics mode, scales
    emrText(record, r, p, record.type == EMR_EXTTEXTOUTW);
}

void polyTextOut(const EmfRecord& record, ByteReader& r, GdiPlayer& p) {
    r.skip(16 + 4 + 8); // bounds, graphics mode, scales
    const std::uint32_t runs = r.u32();
    if (!r.ok() || runs > r.remaining() / kEmrTextBytes)
        throw malformed(Dialect::Emf, QStringLiteral("text beyond its record"));
    for (std::uint32_t i = 0; i < runs; ++i)
        emrText(record, r, p, record.type == EMR_POLYTEXTOUTW);
}

// A run without advances whose text follows its fixed fields, UTF-16 or (ETO_SMALL_CHARS) the
// low bytes of UTF-16 units.
void smallTextOut(ByteReader& r, GdiPlayer& p) {
    const QPointF reference = emfPoint(r);
    const std::uint32_t chars = r.u32(), options = r.u32();
    r.skip(4 + 8); // graphics mode, scales
    QRectF rect;
    if (!(options & kEtoNoRect))
        rect = emfRect(r);
    const bool small = options & kEtoSmallChars;
    if (!r.ok() || chars > r.remaining() / (small ? 1 : 2))
        throw malformed(Dialect::Emf, QStringLiteral("text beyond its record"));
    QString text;
    if (small) {
        text = QString::fromLatin1(reinterpret_cast<const char*>(r.here()), qsizetype(chars));
        r.skip(chars);
    } else {
        text = emfUtf16(r.sub(std::size_t(chars) * 2), chars);
    }
    r.skip(r.remaining()); // padding
    drawRun(p, reference, text, !small, {}, {}, options & ~(kEtoNoRect | kEtoSmallChars), rect);
}

} // namespace

void playEmfText(const EmfRecord& record, ByteReader& r, Playback& play) {
    switch (record.type) {
    case EMR_EXTTEXTOUTA:
    case EMR_EXTTEXTOUTW:
        extTextOut(record, r, play.player);
        break;
    case EMR_POLYTEXTOUTA:
    case EMR_POLYTEXTOUTW:
        polyTextOut(record, r, play.player);
        break;
    case EMR_SMALLTEXTOUT:
        smallTextOut(r, play.player);
        break;
    }
}

} // namespace kx::metafile
