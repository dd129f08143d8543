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
void playEmfPlus(const QByteArray& data, QPainter* painter, const QTransform& deviceToOutput);

} // namespace kx::metafile
