// EMF text records: EMR_EXTTEXTOUTA and EMR_EXTTEXTOUTW, the latter also as glyph indices.
#include <cstdint>
#include <vector>

#include "io/metafile/EmfRecords.h"
#include "io/metafile/MetafileSupport.h"

namespace kx::metafile {
namespace {

void extTextOut(const EmfRecord& record, ByteReader& r, GdiPlayer& p) {
    r.skip(16 + 4 + 8); // bounds, graphics mode, scales
    const QPointF reference = emfPoint(r);
    const std::uint32_t chars = r.u32(), offString = r.u32(), options = r.u32();
    const QRectF rect = emfRect(r);
    const std::uint32_t offDx = r.u32();
    if (!r.ok())
        return;
    if (chars > record.bytes.size())
        throw malformed(Dialect::Emf, QStringLiteral("text beyond its record"));
    QString text;
    if (record.type == EMR_EXTTEXTOUTW) {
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
    if (record.type == EMR_EXTTEXTOUTW && (options & kEtoGlyphIndex)) {
        // The same 16-bit units, read as glyph indices of the font.
        const std::vector<std::uint32_t> glyphs(text.utf16(), text.utf16() + text.size());
        p.glyphOut(reference, glyphs, dx, dy, int(options), rect);
        return;
    }
    p.textOut(reference, text, dx, dy, int(options), rect);
}

} // namespace

bool playEmfText(const EmfRecord& record, ByteReader& r, Playback& play) {
    switch (record.type) {
    case EMR_EXTTEXTOUTA:
    case EMR_EXTTEXTOUTW:
        extTextOut(record, r, play.player);
        return true;
    default:
        return false;
    }
}

} // namespace kx::metafile
