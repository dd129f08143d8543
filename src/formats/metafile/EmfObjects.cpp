// EMF records that create, select and delete pens, brushes, fonts and palettes.
#include <algorithm>

#include "formats/metafile/EmfRecords.h"
#include "formats/metafile/MetafileSupport.h"

namespace kx::metafile {
namespace {

void createPen(ByteReader& r, GdiPlayer& p) {
    ObjectTable& table = p.objects();
    const std::uint32_t index = r.u32();
    Pen pen;
    pen.style = int(r.u32());
    pen.width = r.s32();
    r.skip(4);
    pen.color = colorRef(r, p);
    // Tested after the last read, so a record that ends early creates no pen at all instead of one
    // with made-up fields.
    if (r.ok())
        table.createAt(index, pen);
}

// Reads a pen that may carry its own dash lengths. Unlike createPen, it throws for a record that
// ends early.
void extCreatePen(ByteReader& r, GdiPlayer& p) {
    ObjectTable& table = p.objects();
    const std::uint32_t index = r.u32();
    r.skip(16); // offsets and sizes of a pattern bitmap, unused
    Pen pen;
    pen.style = int(r.u32());
    pen.width = r.u32();
    const std::uint32_t brushStyle = r.u32();
    pen.color = colorRef(r, p);
    r.skip(4);
    const std::uint32_t entries = r.u32();
    // Bounds the loop below, which adds a dash for each entry: 3 entries need 12 more bytes.
    if (!r.ok() || !r.has(std::size_t(entries) * 4))
        throw malformed(Dialect::Emf, QStringLiteral("pen style beyond the record"));
    for (std::uint32_t i = 0; i < entries; ++i)
        pen.dashes.push_back(r.u32());
    // A null brush makes the pen invisible. The line style sits in the low four bits, so only they
    // are replaced: 0x10203 becomes 0x10200 with kPsNull put in, and the cap, join and type bits
    // stay.
    if (brushStyle == kBsNull)
        pen.style = (pen.style & ~0xF) | kPsNull;
    table.createAt(index, pen);
    // The pattern bitmap, if there is one, lies after the dashes and is passed over.
    r.skip(r.remaining());
}

void createBrush(ByteReader& r, GdiPlayer& p) {
    ObjectTable& table = p.objects();
    const std::uint32_t index = r.u32();
    const int style = int(r.u32());
    const QColor color = colorRef(r, p);
    const int hatch = int(r.u32());
    // The fields are read in full before this test, so a short record leaves the table as it was.
    if (r.ok())
        table.createAt(index, logBrush(style, color, hatch));
}

void createPatternBrush(const EmfRecord& record, ByteReader& r, GdiPlayer& p) {
    ObjectTable& table = p.objects();
    const std::uint32_t index = r.u32(), usage = r.u32(), offBmi = r.u32(), cbBmi = r.u32(),
                        offBits = r.u32(), cbBits = r.u32();
    // A record too short for its six fields is dropped quietly, before the offsets are used.
    if (!r.ok())
        return;
    bool topDown = false;
    Brush brush;
    brush.style = kBsPattern;
    brush.color = Qt::black;
    // A monochrome brush's bits are always colours: its two are the text and background colours.
    const std::uint32_t colours = record.type == EMR_CREATEMONOBRUSH ? 0 : usage;
    // The bitmap is found by offset within record.bytes, not by where r stands, which is why the
    // whole record is passed along.
    brush.pattern =
        emfDib(record.bytes, offBmi, cbBmi, offBits, cbBits, colours, false, topDown, p);
    table.createAt(index, brush);
}

void createFont(ByteReader& r, ObjectTable& table) {
    const std::uint32_t index = r.u32();
    Font font;
    font.height = r.s32();
    font.width = r.s32();
    font.escapement = r.s32();
    r.skip(4); // orientation
    font.weight = r.s32();
    readFontFlags(r, font);
    QString face = emfUtf16(r.sub(std::min<std::size_t>(64, r.remaining())),
                            std::min<std::size_t>(32, r.remaining() / 2));
    // Cuts the name at its first NUL, since the fixed-size field may hold leftovers after it:
    // "Arial", NUL, "xy" becomes "Arial". A name that fills the field has no NUL and is kept
    // whole.
    face.truncate(face.indexOf(QChar(0)) < 0 ? face.size() : face.indexOf(QChar(0)));
    font.face = face;
    // Longer forms of the font record have more fields after the name; they are not used.
    r.skip(r.remaining());
    table.createAt(index, font);
}

void createPalette(ByteReader& r, ObjectTable& table) {
    const std::uint32_t index = r.u32();
    r.skip(2); // version
    // The count is 16 bits wide here, while EMR_SETPALETTEENTRIES below holds it in 32.
    const std::size_t n = r.u16();
    table.createAt(index, readPaletteEntries(r, n, Dialect::Emf));
}

} // namespace

void playEmfObjects(const EmfRecord& record, ByteReader& r, Playback& play) {
    GdiPlayer& p = play.player;
    // Charged before the switch, so that selecting and deleting count as well as creating,
    // whatever the handler then does with the record.
    p.chargeObjectRecord();
    switch (record.type) {
    case EMR_SELECTOBJECT:
        p.selectObject(r.u32());
        break;
    case EMR_DELETEOBJECT:
        p.deleteObject(r.u32());
        break;
    case EMR_SELECTPALETTE:
        p.selectPalette(r.u32());
        break;
    case EMR_CREATEPEN:
        createPen(r, p);
        break;
    case EMR_EXTCREATEPEN:
        extCreatePen(r, p);
        break;
    case EMR_CREATEBRUSHINDIRECT:
        createBrush(r, p);
        break;
    case EMR_CREATEMONOBRUSH:
    case EMR_CREATEDIBPATTERNBRUSHPT:
        createPatternBrush(record, r, p);
        break;
    case EMR_EXTCREATEFONTINDIRECTW:
        createFont(r, p.objects());
        break;
    case EMR_CREATEPALETTE:
        createPalette(r, p.objects());
        break;
    case EMR_SETPALETTEENTRIES: {
        // Declarators are evaluated from left to right, so these reads follow the record's order;
        // the entries come after them and are read in the call below.
        const std::uint32_t index = r.u32(), start = r.u32(), n = r.u32();
        p.setPaletteEntries(index, start, readPaletteEntries(r, n, Dialect::Emf));
        break;
    }
    case EMR_RESIZEPALETTE: {
        const std::uint32_t index = r.u32(), n = r.u32();
        p.resizePalette(index, n);
        break;
    }
    }
}

} // namespace kx::metafile
