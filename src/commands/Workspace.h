#pragma once

#include "commands/FileDialog.h"
#include "commands/UserInterface.h"
#include "document/Document.h"
#include "document/History.h"
#include "document/PictureSurface.h"

namespace kx {

// What the file, clipboard and print commands work on. The window owns every part of it for the
// whole run; tests build one around a scripted UserInterface.
struct Workspace {
    Document& doc;
    PictureSurface& surface;
    History& history;
    FileDialog& cdlFile;
    UserInterface& ui;
};

} // namespace kx
