#pragma once

// Plays EMF+ records on a QPainter: the graphics state (world and page transforms, the save
// stack and containers, the clip), the object table, and one handler per family of records.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTransform>

#include "formats/ByteReader.h"
#include "formats/metafile/EmfPlusObjects.h"
#include "formats/metafile/EmfPlusRecords.h"

namespace kx::metafile::emfplus {

struct Record {
    RecordType type;
    std::uint16_t flags;
    ByteReader data;
};

class Player {
public:
    // `painter` null: every record is read and checked, nothing drawn. `deviceToOutput` maps the
    // reference device's pixels, which are the records' pixels, to the picture's. `nested`: the
    // records belong to a picture another's image record draws, and draw no pictures of their
    // own.
    Player(QPainter* painter, const QTransform& deviceToOutput, bool nested = false);

    void play(const Record& record);
    bool ended() const { return ended_; }

private:
    struct State {
        QTransform world, container;
        QPainterPath clip;
        // The same clip as whole pixels, where it is combined only of such rectangles; `clip`
        // is then left empty (`clipPath` makes it).
        std::optional<QRegion> clipPixels;
        // Where some of those rectangles had edges between pixels, snapped to them: the exact
        // clip is `snapBase` combined with each of these in turn.
        QPainterPath snapBase;
        QList<std::pair<QPainterPath, CombineMode>> snapSteps;
        bool clipped = false;
    };

    // One handler per family of the record list (EmfPlusRecords.h), each sent only its own
    // types. The header, the end, the smoothing switch and the records not drawn first.
    void playHeader(const Record& record);
    void playEnd(const Record& record);
    void playAntiAliasMode(const Record& record);
    void playIgnored(const Record& record);
    // State: transforms, the save stack, containers.
    void playState(const Record& record);
    void setWorld(const QTransform& world);
    void combineWorld(const QTransform& m, bool append);
    void pushState(std::uint32_t index);
    void popState(std::uint32_t index);
    // Objects.
    void playObject(const Record& record);
    // The object in slot `id` when it is of kind T; null for an empty slot or another kind.
    template <typename T> const T* object(std::uint8_t id) const {
        return id < kObjectSlots ? std::get_if<T>(&objects_[id]) : nullptr;
    }
    // Clipping.
    void playClip(const Record& record);
    void combineClip(const QPainterPath& worldPath, bool infinite, CombineMode mode);
    static QRegion combinedPixels(const QRegion& a, const QRegion& b, CombineMode mode);
    static QPainterPath combinedPath(const QPainterPath& current, const QPainterPath& next,
                                     CombineMode mode);
    // The clip's exact path (made from its pixels where they are kept).
    QPainterPath clipPath() const;
    // After the clip was moved or restored: a path is set at once, sampled as the smoothing is
    // now, as is a snapped clip under smoothing (as its exact path again).
    void settleClip();
    // Sets the painter's clip where it changed since a drawing last used it.
    void applyClip();
    // Drawing: shapes, paths, curves, images, text.
    void playShapes(const Record& record);
    void playCurves(const Record& record);
    void playImages(const Record& record);
    // An embedded picture whose image pixels `imageToWorld` places, its part `source` drawn.
    void drawMetafile(const Metafile& metafile, const QTransform& imageToWorld, QRectF source);
    void playText(const Record& record);
    void drawString(const Record& record);
    void drawDriverString(const Record& record);

    Brush brushOf(std::uint16_t flags, std::uint32_t brushField) const;
    void fill(const QPainterPath& path, const Brush& brush);
    void stroke(const QPainterPath& path, std::uint8_t penId);
    void stroke(const QPainterPath& path, const Pen& pen);
    void spend(std::size_t points);

    QTransform full() const;
    double worldScale() const;

    QPainter* painter_;
    bool clipDirty_ = false;
    QTransform deviceToOutput_;
    bool nested_;
    QTransform page_;
    double dpi_ = 96;
    State state_;
    std::vector<std::pair<std::uint32_t, State>> saved_;
    std::array<Object, kObjectSlots> objects_;
    // An object arriving in several records: its id, type and the bytes so far.
    int pendingId_ = -1;
    ObjectType pendingType_ = ObjectType::Invalid;
    QByteArray pending_;
    std::size_t work_ = 0;
    int pictureDraws_ = 0;
    bool ended_ = false;
    std::vector<std::uint32_t> notDrawn_; // the types logged as met and not drawn
};

} // namespace kx::metafile::emfplus
