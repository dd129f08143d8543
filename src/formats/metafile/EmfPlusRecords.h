#pragma once

// The names of the EMF+ format: record types, object types and the flag bits the records carry.
// Records travel inside EMF comment records; each has a 12-byte header (type, flags, size, data
// size) followed by its data.
#include <cstdint>

namespace kx::metafile::emfplus {

enum class RecordType : std::uint16_t {
    Header = 0x4001,
    EndOfFile = 0x4002,
    Comment = 0x4003,
    GetDC = 0x4004,
    MultiFormatStart = 0x4005,
    MultiFormatSection = 0x4006,
    MultiFormatEnd = 0x4007,
    Object = 0x4008,
    Clear = 0x4009,
    FillRects = 0x400A,
    DrawRects = 0x400B,
    FillPolygon = 0x400C,
    DrawLines = 0x400D,
    FillEllipse = 0x400E,
    DrawEllipse = 0x400F,
    FillPie = 0x4010,
    DrawPie = 0x4011,
    DrawArc = 0x4012,
    FillRegion = 0x4013,
    FillPath = 0x4014,
    DrawPath = 0x4015,
    FillClosedCurve = 0x4016,
    DrawClosedCurve = 0x4017,
    DrawCurve = 0x4018,
    DrawBeziers = 0x4019,
    DrawImage = 0x401A,
    DrawImagePoints = 0x401B,
    DrawString = 0x401C,
    SetRenderingOrigin = 0x401D,
    SetAntiAliasMode = 0x401E,
    SetTextRenderingHint = 0x401F,
    SetTextContrast = 0x4020,
    SetInterpolationMode = 0x4021,
    SetPixelOffsetMode = 0x4022,
    SetCompositingMode = 0x4023,
    SetCompositingQuality = 0x4024,
    Save = 0x4025,
    Restore = 0x4026,
    BeginContainer = 0x4027,
    BeginContainerNoParams = 0x4028,
    EndContainer = 0x4029,
    SetWorldTransform = 0x402A,
    ResetWorldTransform = 0x402B,
    MultiplyWorldTransform = 0x402C,
    TranslateWorldTransform = 0x402D,
    ScaleWorldTransform = 0x402E,
    RotateWorldTransform = 0x402F,
    SetPageTransform = 0x4030,
    ResetClip = 0x4031,
    SetClipRect = 0x4032,
    SetClipPath = 0x4033,
    SetClipRegion = 0x4034,
    OffsetClip = 0x4035,
    DrawDriverString = 0x4036,
    StrokeFillPath = 0x4037,
    SerializableObject = 0x4038,
    SetTSGraphics = 0x4039,
    SetTSClip = 0x403A,
};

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
