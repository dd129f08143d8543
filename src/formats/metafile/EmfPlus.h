#pragma once

// EMF files whose picture is held in EMF+ records alone, with no GDI records drawing it too.
#include <QByteArray>
#include <QPainter>
#include <QTransform>

namespace kx::metafile {

// True when the file carries an EMF+ header and no GDI record that draws.
bool isEmfPlusOnly(const QByteArray& data);

// Plays the EMF+ records of an EMF file. With `painter` null every record is read and checked and
// nothing is drawn. Throws Failure for records that do not hold together. `deviceToOutput` maps
// the reference device's pixels, which are the records' pixels too, to the picture's.
// `nested`: the file is a picture an EMF+ record draws, whose own pictures are not drawn.
void playEmfPlus(const QByteArray& data, QPainter* painter, const QTransform& deviceToOutput,
                 bool nested = false);

// Draws an EMF that an EMF+ image holds onto `painter`, its reference device's pixels mapped by
// `deviceToOutput`; as much as holds together of one whose records do not.
void drawEmbeddedEmf(const QByteArray& data, QPainter& painter, const QTransform& deviceToOutput);
// The same for a WMF with a placeable header, its logical units from its bounds' corner mapped
// by `imageToOutput`.
void drawEmbeddedWmf(const QByteArray& data, QPainter& painter, const QTransform& imageToOutput);

} // namespace kx::metafile
