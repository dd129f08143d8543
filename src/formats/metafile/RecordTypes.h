/*
 * Keeps the record numbers of EMF and WMF in two macro lists and derives the enums and lookups
 * from them. A list is expanded with a macro X that turns each row into one piece of code: an
 * enumerator here, a case label in the switches of the lookup functions. Changing a row therefore
 * changes the enumerator, the name and, for EMF, the looked-up family together. The lookups hold
 * no state and can be called in any order; they take the raw number from a record, which may be
 * one that no row has.
 */
#pragma once

#include <cstdint>

namespace kx::metafile {

// The record types of both formats under the names their published documentation gives them,
// each once, with its number and the family that plays it: the reader's dispatch (EmfReader.cpp,
// WmfReader.cpp) is built from these lists, so a record's name leads straight to its handler.
// The families are the handlers of EmfRecords.h and WmfRecords.h; `Walk` records are the record
// walk's own (the header, the end), `Ignored` ones change nothing drawn here and are logged by
// name (MetafileLog.h) when they are met.
//
// X(name, number, family)

// clang-format off
#define KX_EMF_RECORDS(X) \
    X(EMR_HEADER,                  1,      Walk) \
    X(EMR_POLYBEZIER,              2,      Drawing) \
    X(EMR_POLYGON,                 3,      Drawing) \
    X(EMR_POLYLINE,                4,      Drawing) \
    X(EMR_POLYBEZIERTO,            5,      Drawing) \
    X(EMR_POLYLINETO,              6,      Drawing) \
    X(EMR_POLYPOLYLINE,            7,      Drawing) \
    X(EMR_POLYPOLYGON,             8,      Drawing) \
    X(EMR_SETWINDOWEXTEX,          9,      State) \
    X(EMR_SETWINDOWORGEX,          10,     State) \
    X(EMR_SETVIEWPORTEXTEX,        11,     State) \
    X(EMR_SETVIEWPORTORGEX,        12,     State) \
    X(EMR_SETBRUSHORGEX,           13,     Ignored) \
    X(EMR_EOF,                     14,     Walk) \
    X(EMR_SETPIXELV,               15,     Drawing) \
    X(EMR_SETMAPPERFLAGS,          16,     Ignored) \
    X(EMR_SETMAPMODE,              17,     State) \
    X(EMR_SETBKMODE,               18,     State) \
    X(EMR_SETPOLYFILLMODE,         19,     State) \
    X(EMR_SETROP2,                 20,     State) \
    X(EMR_SETSTRETCHBLTMODE,       21,     State) \
    X(EMR_SETTEXTALIGN,            22,     State) \
    X(EMR_SETCOLORADJUSTMENT,      23,     Ignored) \
    X(EMR_SETTEXTCOLOR,            24,     State) \
    X(EMR_SETBKCOLOR,              25,     State) \
    X(EMR_OFFSETCLIPRGN,           26,     Clipping) \
    X(EMR_MOVETOEX,                27,     State) \
    X(EMR_SETMETARGN,              28,     Clipping) \
    X(EMR_EXCLUDECLIPRECT,         29,     Clipping) \
    X(EMR_INTERSECTCLIPRECT,       30,     Clipping) \
    X(EMR_SCALEVIEWPORTEXTEX,      31,     State) \
    X(EMR_SCALEWINDOWEXTEX,        32,     State) \
    X(EMR_SAVEDC,                  33,     State) \
    X(EMR_RESTOREDC,               34,     State) \
    X(EMR_SETWORLDTRANSFORM,       35,     State) \
    X(EMR_MODIFYWORLDTRANSFORM,    36,     State) \
    X(EMR_SELECTOBJECT,            37,     Objects) \
    X(EMR_CREATEPEN,               38,     Objects) \
    X(EMR_CREATEBRUSHINDIRECT,     39,     Objects) \
    X(EMR_DELETEOBJECT,            40,     Objects) \
    X(EMR_ANGLEARC,                41,     Drawing) \
    X(EMR_ELLIPSE,                 42,     Drawing) \
    X(EMR_RECTANGLE,               43,     Drawing) \
    X(EMR_ROUNDRECT,               44,     Drawing) \
    X(EMR_ARC,                     45,     Drawing) \
    X(EMR_CHORD,                   46,     Drawing) \
    X(EMR_PIE,                     47,     Drawing) \
    X(EMR_SELECTPALETTE,           48,     Objects) \
    X(EMR_CREATEPALETTE,           49,     Objects) \
    X(EMR_SETPALETTEENTRIES,       50,     Objects) \
    X(EMR_RESIZEPALETTE,           51,     Objects) \
    X(EMR_REALIZEPALETTE,          52,     Ignored) \
    X(EMR_EXTFLOODFILL,            53,     Ignored) \
    X(EMR_LINETO,                  54,     Drawing) \
    X(EMR_ARCTO,                   55,     Drawing) \
    X(EMR_POLYDRAW,                56,     Drawing) \
    X(EMR_SETARCDIRECTION,         57,     State) \
    X(EMR_SETMITERLIMIT,           58,     State) \
    X(EMR_BEGINPATH,               59,     Paths) \
    X(EMR_ENDPATH,                 60,     Paths) \
    X(EMR_CLOSEFIGURE,             61,     Paths) \
    X(EMR_FILLPATH,                62,     Paths) \
    X(EMR_STROKEANDFILLPATH,       63,     Paths) \
    X(EMR_STROKEPATH,              64,     Paths) \
    X(EMR_FLATTENPATH,             65,     Paths) \
    X(EMR_WIDENPATH,               66,     Paths) \
    X(EMR_SELECTCLIPPATH,          67,     Clipping) \
    X(EMR_ABORTPATH,               68,     Paths) \
    X(EMR_COMMENT,                 70,     Ignored) \
    X(EMR_FILLRGN,                 71,     Drawing) \
    X(EMR_FRAMERGN,                72,     Drawing) \
    X(EMR_INVERTRGN,               73,     Drawing) \
    X(EMR_PAINTRGN,                74,     Drawing) \
    X(EMR_EXTSELECTCLIPRGN,        75,     Clipping) \
    X(EMR_BITBLT,                  76,     Bitmaps) \
    X(EMR_STRETCHBLT,              77,     Bitmaps) \
    X(EMR_MASKBLT,                 78,     Ignored) \
    X(EMR_PLGBLT,                  79,     Ignored) \
    X(EMR_SETDIBITSTODEVICE,       80,     Bitmaps) \
    X(EMR_STRETCHDIBITS,           81,     Bitmaps) \
    X(EMR_EXTCREATEFONTINDIRECTW,  82,     Objects) \
    X(EMR_EXTTEXTOUTA,             83,     Text) \
    X(EMR_EXTTEXTOUTW,             84,     Text) \
    X(EMR_POLYBEZIER16,            85,     Drawing) \
    X(EMR_POLYGON16,               86,     Drawing) \
    X(EMR_POLYLINE16,              87,     Drawing) \
    X(EMR_POLYBEZIERTO16,          88,     Drawing) \
    X(EMR_POLYLINETO16,            89,     Drawing) \
    X(EMR_POLYPOLYLINE16,          90,     Drawing) \
    X(EMR_POLYPOLYGON16,           91,     Drawing) \
    X(EMR_POLYDRAW16,              92,     Drawing) \
    X(EMR_CREATEMONOBRUSH,         93,     Objects) \
    X(EMR_CREATEDIBPATTERNBRUSHPT, 94,     Objects) \
    X(EMR_EXTCREATEPEN,            95,     Objects) \
    X(EMR_POLYTEXTOUTA,            96,     Text) \
    X(EMR_POLYTEXTOUTW,            97,     Text) \
    X(EMR_SETICMMODE,              98,     Ignored) \
    X(EMR_CREATECOLORSPACE,        99,     Ignored) \
    X(EMR_SETCOLORSPACE,           100,    Ignored) \
    X(EMR_DELETECOLORSPACE,        101,    Ignored) \
    X(EMR_GLSRECORD,               102,    Ignored) \
    X(EMR_GLSBOUNDEDRECORD,        103,    Ignored) \
    X(EMR_PIXELFORMAT,             104,    Ignored) \
    X(EMR_DRAWESCAPE,              105,    Ignored) \
    X(EMR_EXTESCAPE,               106,    Ignored) \
    X(EMR_SMALLTEXTOUT,            108,    Text) \
    X(EMR_FORCEUFIMAPPING,         109,    Ignored) \
    X(EMR_NAMEDESCAPE,             110,    Ignored) \
    X(EMR_COLORCORRECTPALETTE,     111,    Ignored) \
    X(EMR_SETICMPROFILEA,          112,    Ignored) \
    X(EMR_SETICMPROFILEW,          113,    Ignored) \
    X(EMR_ALPHABLEND,              114,    Bitmaps) \
    X(EMR_SETLAYOUT,               115,    Ignored) \
    X(EMR_TRANSPARENTBLT,          116,    Bitmaps) \
    X(EMR_GRADIENTFILL,            118,    Drawing) \
    X(EMR_SETLINKEDUFIS,           119,    Ignored) \
    X(EMR_SETTEXTJUSTIFICATION,    120,    Ignored) \
    X(EMR_COLORMATCHTOTARGETW,     121,    Ignored) \
    X(EMR_CREATECOLORSPACEW,       122,    Ignored)

// Rows stand in ascending order of number; the enum and the name switch do not need it, but it
// keeps gaps and duplicates easy to see. Each row but the last ends in a backslash: without it the
// list stops there, so a row added at the end needs one on the row before. No row belongs to
// Paths, and META_EOF is the one Walk row. META_BITBLT and META_STRETCHBLT are Ignored while their
// DIB counterparts are Bitmaps. META_ESCAPE is Ignored as a drawing record, though such records
// can carry the pieces that embeddedEmf gathers.
#define KX_WMF_RECORDS(X) \
    X(META_EOF,                  0x0000, Walk) \
    X(META_SAVEDC,               0x001E, State) \
    X(META_REALIZEPALETTE,       0x0035, Ignored) \
    X(META_SETPALENTRIES,        0x0037, Objects) \
    X(META_CREATEPALETTE,        0x00F7, Objects) \
    X(META_SETBKMODE,            0x0102, State) \
    X(META_SETMAPMODE,           0x0103, State) \
    X(META_SETROP2,              0x0104, State) \
    X(META_SETRELABS,            0x0105, Ignored) \
    X(META_SETPOLYFILLMODE,      0x0106, State) \
    X(META_SETSTRETCHBLTMODE,    0x0107, State) \
    X(META_SETTEXTCHAREXTRA,     0x0108, State) \
    X(META_RESTOREDC,            0x0127, State) \
    X(META_INVERTREGION,         0x012A, Drawing) \
    X(META_PAINTREGION,          0x012B, Drawing) \
    X(META_SELECTCLIPREGION,     0x012C, Clipping) \
    X(META_SELECTOBJECT,         0x012D, Objects) \
    X(META_SETTEXTALIGN,         0x012E, State) \
    X(META_RESIZEPALETTE,        0x0139, Objects) \
    X(META_DIBCREATEPATTERNBRUSH, 0x0142, Objects) \
    X(META_SETLAYOUT,            0x0149, Ignored) \
    X(META_DELETEOBJECT,         0x01F0, Objects) \
    X(META_CREATEPATTERNBRUSH,   0x01F9, Objects) \
    X(META_SETBKCOLOR,           0x0201, State) \
    X(META_SETTEXTCOLOR,         0x0209, State) \
    X(META_SETTEXTJUSTIFICATION, 0x020A, Ignored) \
    X(META_SETWINDOWORG,         0x020B, State) \
    X(META_SETWINDOWEXT,         0x020C, State) \
    X(META_SETVIEWPORTORG,       0x020D, State) \
    X(META_SETVIEWPORTEXT,       0x020E, State) \
    X(META_OFFSETWINDOWORG,      0x020F, State) \
    X(META_OFFSETVIEWPORTORG,    0x0211, State) \
    X(META_LINETO,               0x0213, Drawing) \
    X(META_MOVETO,               0x0214, State) \
    X(META_OFFSETCLIPRGN,        0x0220, Clipping) \
    X(META_FILLREGION,           0x0228, Drawing) \
    X(META_SETMAPPERFLAGS,       0x0231, Ignored) \
    X(META_SELECTPALETTE,        0x0234, Objects) \
    X(META_CREATEPENINDIRECT,    0x02FA, Objects) \
    X(META_CREATEFONTINDIRECT,   0x02FB, Objects) \
    X(META_CREATEBRUSHINDIRECT,  0x02FC, Objects) \
    X(META_POLYGON,              0x0324, Drawing) \
    X(META_POLYLINE,             0x0325, Drawing) \
    X(META_SCALEWINDOWEXT,       0x0410, State) \
    X(META_SCALEVIEWPORTEXT,     0x0412, State) \
    X(META_EXCLUDECLIPRECT,      0x0415, Clipping) \
    X(META_INTERSECTCLIPRECT,    0x0416, Clipping) \
    X(META_ELLIPSE,              0x0418, Drawing) \
    X(META_FLOODFILL,            0x0419, Ignored) \
    X(META_RECTANGLE,            0x041B, Drawing) \
    X(META_SETPIXEL,             0x041F, Drawing) \
    X(META_FRAMEREGION,          0x0429, Drawing) \
    X(META_ANIMATEPALETTE,       0x0436, Objects) \
    X(META_TEXTOUT,              0x0521, Text) \
    X(META_POLYPOLYGON,          0x0538, Drawing) \
    X(META_EXTFLOODFILL,         0x0548, Ignored) \
    X(META_ROUNDRECT,            0x061C, Drawing) \
    X(META_PATBLT,               0x061D, Bitmaps) \
    X(META_ESCAPE,               0x0626, Ignored) \
    X(META_CREATEREGION,         0x06FF, Objects) \
    X(META_ARC,                  0x0817, Drawing) \
    X(META_PIE,                  0x081A, Drawing) \
    X(META_CHORD,                0x0830, Drawing) \
    X(META_BITBLT,               0x0922, Ignored) \
    X(META_DIBBITBLT,            0x0940, Bitmaps) \
    X(META_EXTTEXTOUT,           0x0A32, Text) \
    X(META_STRETCHBLT,           0x0B23, Ignored) \
    X(META_DIBSTRETCHBLT,        0x0B41, Bitmaps) \
    X(META_SETDIBTODEV,          0x0D33, Bitmaps) \
    X(META_STRETCHDIB,           0x0F43, Bitmaps)
// clang-format on

#define KX_RECORD_ENUMERATOR(name, number, family) name = number,
// Expands to EMR_HEADER = 1, EMR_POLYBEZIER = 2 and so on; the comma after the last enumerator is
// allowed. The fixed underlying type has the width of the type emfRecordFamily takes, so a number
// with no enumerator, such as the gaps 69, 107 and 117, can still be cast to the enum with a
// defined result. The enum is unscoped: its enumerators convert to integers and compare directly
// with a raw record type, but they are also names of the whole namespace, so a name may not appear
// in both lists.
enum EmfRecordType : std::uint32_t { KX_EMF_RECORDS(KX_RECORD_ENUMERATOR) };
// Sixteen bits, as wmfRecordName takes; a row with a number above 0xFFFF would not compile. The
// two enums number their records independently, and the same value means different things in each:
// 30 is EMR_INTERSECTCLIPRECT in the EMF list and, as 0x001E, META_SAVEDC in this one. Since both
// convert to plain integers and the lookups take integers, the compiler does not object to a
// number from the wrong format, so the caller has to keep track of which format it is reading.
enum WmfRecordType : std::uint16_t { KX_WMF_RECORDS(KX_RECORD_ENUMERATOR) };
#undef KX_RECORD_ENUMERATOR

// The families of the lists; a type the lists do not hold is Ignored.
enum class RecordFamily { Walk, State, Objects, Drawing, Paths, Text, Bitmaps, Clipping, Ignored };
// The family in each EMF row is pasted after RecordFamily::, so it must be spelled exactly as an
// enumerator above, or the switch does not compile. Type 84 gives Text, for example. Ignored alone
// does not tell whether a type is known: 79 and 69 both give it, but emfRecordName returns
// EMR_PLGBLT for the first and null for the second. A new family needs its enumerator here before
// a row can use it.
RecordFamily emfRecordFamily(std::uint32_t type);

// A record type's name; null for a number the lists do not hold.
const char* emfRecordName(std::uint32_t type);
// Matches the whole 16-bit function number, with no part masked off: 0x0213 gives META_LINETO,
// while 0x0413, which shares its low byte, gives null. The name is the row's own spelling as a
// string literal, so the pointer stays valid for the whole run and must not be freed. Check for
// null before using the result as a string; logNotDrawn accepts null as its name for a number the
// lists do not hold.
const char* wmfRecordName(std::uint16_t function);

} // namespace kx::metafile
