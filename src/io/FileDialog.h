#pragma once

#include <QString>

namespace kx {

class UserInterface;

// cdlFile: the one file dialog of the run. It remembers the last confirmed path for the whole
// run (Save without a dialog writes there); a cancel leaves it as it was.
class FileDialog {
public:
    static constexpr const char* kFilter =
        "ピクチャファイル|*.bmp;*.ico;*.rle;*.wmf;*.emf;*.gif;*.jpg;*.cur";

    explicit FileDialog(UserInterface& ui) : ui_(ui) {}

    // Both throw Failure::cancelled() when the user cancels.
    void ShowOpen();
    void ShowSave();

    const QString& FileName() const { return fileName_; }
    // A name chosen without the dialog (a file dropped on the window), taken as if confirmed in it.
    void choose(const QString& path) { fileName_ = path; }
    // Puts back the path confirmed before, when the file just chosen turned out unusable.
    void restoreFileName(const QString& path) { fileName_ = path; }
    QString FileTitle() const;

private:
    UserInterface& ui_;
    QString fileName_;
};

} // namespace kx
