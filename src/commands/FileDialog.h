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

    // Both throw Failure::cancelled() when the user cancels. The path confirmed in the open
    // dialog is returned and becomes FileName only once its picture is the document
    // (setFileName), so a file that fails to open never becomes the target of Save.
    QString ShowOpen();
    void ShowSave();
    // FileName set without the dialog: the file whose picture has just become the document (from
    // the open dialog or dropped on the window), or the name a recovered run had.
    void setFileName(const QString& path) noexcept { fileName_ = path; }

    const QString& FileName() const { return fileName_; }
    QString FileTitle() const { return titleOf(fileName_); }
    // The name part of `path`, without its folder.
    static QString titleOf(const QString& path);

private:
    UserInterface& ui_;
    QString fileName_;
};

} // namespace kx
