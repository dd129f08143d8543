#pragma once

// The names of the EMF+ format: record types, object types and the flag bits the records carry.
// Records travel inside EMF comment records; each has a 12-byte header (type, flags, size, data
// size) followed by its data.
#include <cstdint>

namespace kx::metafile::emfplus {

// Each record type once, with its number and the family that plays it (Player::play##family,
// EmfPlusPlayer.h), from which the player's dispatch is built. `Ignored` records change nothing
// drawn here and are logged by name (MetafileLog.h) when they are met.
//
// X(name, number, family)

// clang-format off
#define KX_EMFPLUS_RECORDS(X) \
    X(Header,                  0x4001, Header) \
    X(EndOfFile,               0x4002, End) \
    X(Comment,                 0x4003, Ignored) \
    X(GetDC,                   0x4004, Ignored) \
    X(MultiFormatStart,        0x4005, Ignored) \
    X(MultiFormatSection,      0x4006, Ignored) \
    X(MultiFormatEnd,          0x4007, Ignored) \
    X(Object,                  0x4008, Object) \
    X(Clear,                   0x4009, Shapes) \
    X(FillRects,               0x400A, Shapes) \
    X(DrawRects,               0x400B, Shapes) \
    X(FillPolygon,             0x400C, Shapes) \
    X(DrawLines,               0x400D, Shapes) \
    X(FillEllipse,             0x400E, Shapes) \
    X(DrawEllipse,             0x400F, Shapes) \
    X(FillPie,                 0x4010, Shapes) \
    X(DrawPie,                 0x4011, Shapes) \
    X(DrawArc,                 0x4012, Shapes) \
    X(FillRegion,              0x4013, Shapes) \
    X(FillPath,                0x4014, Shapes) \
    X(DrawPath,                0x4015, Shapes) \
    X(FillClosedCurve,         0x4016, Curves) \
    X(DrawClosedCurve,         0x4017, Curves) \
    X(DrawCurve,               0x4018, Curves) \
    X(DrawBeziers,             0x4019, Curves) \
    X(DrawImage,               0x401A, Images) \
    X(DrawImagePoints,         0x401B, Images) \
    X(DrawString,              0x401C, Text) \
    X(SetRenderingOrigin,      0x401D, Ignored) \
    X(SetAntiAliasMode,        0x401E, AntiAliasMode) \
    X(SetTextRenderingHint,    0x401F, Ignored) \
    X(SetTextContrast,         0x4020, Ignored) \
    X(SetInterpolationMode,    0x4021, Ignored) \
    X(SetPixelOffsetMode,      0x4022, Ignored) \
    X(SetCompositingMode,      0x4023, Ignored) \
    X(SetCompositingQuality,   0x4024, Ignored) \
    X(Save,                    0x4025, State) \
    X(Restore,                 0x4026, State) \
    X(BeginContainer,          0x4027, State) \
    X(BeginContainerNoParams,  0x4028, State) \
    X(EndContainer,            0x4029, State) \
    X(SetWorldTransform,       0x402A, State) \
    X(ResetWorldTransform,     0x402B, State) \
    X(MultiplyWorldTransform,  0x402C, State) \
    X(TranslateWorldTransform, 0x402D, State) \
    X(ScaleWorldTransform,     0x402E, State) \
    X(RotateWorldTransform,    0x402F, State) \
    X(SetPageTransform,        0x4030, State) \
    X(ResetClip,               0x4031, Clip) \
    X(SetClipRect,             0x4032, Clip) \
    X(SetClipPath,             0x4033, Clip) \
    X(SetClipRegion,           0x4034, Clip) \
    X(OffsetClip,              0x4035, Clip) \
    X(DrawDriverString,        0x4036, Text) \
    X(StrokeFillPath,          0x4037, Ignored) \
    X(SerializableObject,      0x4038, Ignored) \
    X(SetTSGraphics,           0x4039, Ignored) \
    X(SetTSClip,               0x403A, Ignored)
// clang-format on

#define KX_RECORD_ENUMERATOR(name, number, family) name = number,
enum class RecordType : std::uint16_t { KX_EMFPLUS_RECORDS(KX_RECORD_ENUMERATOR) };
#undef KX_RECORD_ENUMERATOR

// A record type's name; null for a number the list does not hold.
const char* recordName(std::uint16_t type);

enum class ObjectType : std::uint8_t {
    Invalid = 0,
    Brush = 1,
    Pen = 2,
    Path = 3,
    Region = 4,
    Image = 5,
    Font = 6,
    StringFormat = 7,
    ImageAttributes = 8,
    CustomLineCap = 9,
};

enum class BrushType : std::uint32_t {
    SolidColor = 0,
    HatchFill = 1,
    TextureFill = 2,
    PathGradient = 3,
    LinearGradient = 4,
};

enum class Unit : std::uint32_t {
    World = 0,
    Display = 1,
    Pixel = 2,
    Point = 3,
    Inch = 4,
    Document = 5,
    Millimeter = 6,
};

enum class CombineMode : std::uint8_t {
    Replace = 0,
    Intersect = 1,
    Union = 2,
    Xor = 3,
    Exclude = 4,
    Complement = 5,
};

// Flag bits of the records' 16-bit flags field.
namespace flag {
inline constexpr std::uint16_t ColorBrush = 0x8000; // S: the brush field is a colour, not an id
inline constexpr std::uint16_t Compressed = 0x4000; // C: 16-bit integer coordinates
inline constexpr std::uint16_t Append = 0x2000;     // A: a transform applied after the current
inline constexpr std::uint16_t Closed = 0x2000;     // L: DrawLines closes the figure
inline constexpr std::uint16_t Winding = 0x2000;    // W: FillClosedCurve's fill mode
inline constexpr std::uint16_t Relative = 0x0800;   // P: points relative to the previous
inline constexpr std::uint16_t Continued = 0x8000;  // Object: more parts of this object follow
inline constexpr std::uint16_t Dual = 0x0001;       // Header: GDI records draw the same picture
inline constexpr std::uint16_t AntiAlias = 0x0001;  // SetAntiAliasMode: smoothing on
} // namespace flag

// Flag bits of a path object's point flags.
namespace pathflag {
inline constexpr std::uint32_t Compressed = 0x4000;
inline constexpr std::uint32_t RunLengthTypes = 0x1000;
inline constexpr std::uint32_t Relative = 0x0800;
} // namespace pathflag

// A path point's type byte.
namespace pointtype {
inline constexpr std::uint8_t KindMask = 0x0F;
inline constexpr std::uint8_t Start = 0;
inline constexpr std::uint8_t Line = 1;
inline constexpr std::uint8_t Bezier = 3;
inline constexpr std::uint8_t CloseSubpath = 0x80;
} // namespace pointtype

// The first bytes of an EMF comment that carries EMF+ records: "EMF+".
inline constexpr std::uint32_t kCommentSignature = 0x2B464D45;
// Object ids are one byte, of which 64 values are in use.
inline constexpr int kObjectSlots = 64;

} // namespace kx::metafile::emfplus
