// WMF text records: META_TEXTOUT and META_EXTTEXTOUT, their bytes in the font's charset.
#include <vector>

#include "formats/metafile/MetafileSupport.h"
#include "formats/metafile/WmfRecords.h"

namespace kx::metafile {
namespace {

// The string comes before its position here, so the length check covers both: n bytes, a pad byte
// when n is odd, and four bytes of coordinates. For n = 5 that is 6 + 4 = 10 bytes.
void textOut(ByteReader& r, GdiPlayer& p) {
    const int n = r.s16();
    if (n < 0 || !r.has(std::size_t(n + (n & 1)) + 4))
        throw malformed(Dialect::Wmf, QStringLiteral("text beyond the record"));
    const QByteArray text(reinterpret_cast<const char*>(r.here()), n);
    r.skip(std::size_t(n + (n & 1)));
    const QPointF at = wmfPointYX(r);
    p.textOut(at, decodeText(text, p.state().font.charset), {}, {}, 0, {});
}

// Spacing is given per byte; a character of several bytes takes the sum of theirs.
std::vector<double> perCharacter(const std::vector<double>& perByte, const QByteArray& text,
                                 const QString& unicode, int charset) {
    // Equal sizes mean one unit per byte, so the widths already line up.
    if (unicode.size() == qsizetype(perByte.size()))
        return perByte;
    std::vector<double> dx;
    QByteArray probe;
    std::size_t b = 0;
    for (qsizetype i = 0; i < unicode.size() && b < perByte.size(); ++i) {
        // Consume bytes until they decode to one more unit.
        double sum = 0;
        probe.clear();
        // An empty result or U+FFFD means the character is still incomplete, so the next byte and
        // its width join it. In a double-byte charset, widths {6, 5, 5} for one single-byte and
        // one double-byte character become {6, 10}.
        while (b < perByte.size()) {
            probe.append(text[qsizetype(b)]);
            sum += perByte[b++];
            const QString decoded = decodeText(probe, charset);
            if (decoded.size() >= 1 && !decoded.contains(QChar(0xFFFD)))
                break;
        }
        dx.push_back(sum);
    }
    return dx;
}

void extTextOut(ByteReader& r, GdiPlayer& p) {
    const QPointF at = wmfPointYX(r);
    const int n = r.s16();
    const int options = r.u16();
    QRectF rect;
    // The rectangle's eight bytes are read only with one of these options; reading them otherwise
    // would eat the start of the string.
    if (options & (kEtoOpaque | kEtoClipped)) {
        const double l = r.s16(), t = r.s16(), rt = r.s16(), b = r.s16();
        rect = QRectF(QPointF(l, t), QPointF(rt, b));
    }
    // Just the n string bytes are required; the pad byte and the spacing may be absent.
    if (n < 0 || !r.has(std::size_t(n)))
        throw malformed(Dialect::Wmf, QStringLiteral("text beyond the record"));
    const QByteArray text(reinterpret_cast<const char*>(r.here()), n);
    r.skip(std::size_t(n));
    if (n & 1)
        r.skip(std::min<std::size_t>(1, r.remaining()));
    const int charset = p.state().font.charset;
    const QString unicode = decodeText(text, charset);
    std::vector<double> dx;
    // With less than two bytes of spacing per string byte, dx stays empty and goes to the player
    // that way.
    if (r.remaining() >= std::size_t(n) * 2) {
        std::vector<double> perByte(static_cast<std::size_t>(n));
        for (auto& d : perByte)
            d = r.s16();
        dx = perCharacter(perByte, text, unicode, charset);
    }
    p.textOut(at, unicode, dx, {}, options, rect);
}

} // namespace

void playWmfText(const WmfRecord& record, ByteReader& r, Playback& play) {
    switch (record.function) {
    case META_TEXTOUT:
        textOut(r, play.player);
        break;
    case META_EXTTEXTOUT:
        extTextOut(r, play.player);
        break;
    }
}

} // namespace kx::metafile
