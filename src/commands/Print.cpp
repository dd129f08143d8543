#include "commands/Print.h"

#include <cmath>

#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include "commands/Answering.h"
#include "commands/HistoryCommands.h"
#include "commands/PrintGeometry.h"
#include "commands/Texts.h"
#include "files/Failure.h"

namespace kx {
namespace {

int twips(qreal points) {
    return int(std::lround(points * 20));
}

void printOnePage(QPrinter& printer, const QImage& image) {
    // Without any printer Qt falls back to PDF output with no file to write it to.
    const bool noDevice = printer.outputFormat() == QPrinter::NativeFormat
                              ? QPrinterInfo::printerInfo(printer.printerName()).isNull()
                              : printer.outputFileName().isEmpty();
    if (!printer.isValid() || noDevice)
        throw Failure(noPrinterText(printer.printerName()));
    const QRectF paper = printer.paperRect(QPrinter::Point);
    const int paperHeight = twips(paper.height());
    const int picW = image.width();
    const int picH = image.height();
    const int paperWidth = twips(paper.width());
    const QRectF area = printer.pageRect(QPrinter::DevicePixel);
    const PrintPlacement p = printPlacement(paperWidth, paperHeight, picW, picH,
                                            float(area.width()), float(area.height()));

    // The job begins with the one drawing; the painter's origin is the printable area's corner.
    QPainter painter;
    if (!painter.begin(&printer))
        throw Failure(printNotBegunText());
    painter.drawImage(QRectF(p.x, p.y, p.width, p.height), image);
    if (!painter.end() || printer.printerState() == QPrinter::Error)
        throw Failure(printNotEndedText());
}

} // namespace

void Print(Workspace& ws) {
    if (!settleHistory(ws))
        return;
    // A painter on a high-resolution QPrinter draws in printer pixels, so the printable area and
    // every coordinate below are in printer pixels without a unit to set.
    try {
        QPrinter printer(QPrinter::HighResolution);
        if (!ws.ui.choosePrinter(printer))
            return;
        // The job's title names the picture: a queue that writes files names them after it.
        printer.setDocName(ws.doc.docName.isEmpty() ? QStringLiteral("Kestrix") : ws.doc.docName);
        // Drawn and spooled off the GUI thread: a painter on a printer may run there.
        runAnswering([&] { printOnePage(printer, ws.surface.image()); });
    } catch (const Failure& f) {
        ws.ui.showMessage(printFailedText(f.message()));
    } catch (const std::bad_alloc&) {
        ws.ui.showMessage(outOfMemoryText());
    }
}

} // namespace kx
