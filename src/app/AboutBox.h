#pragma once

#include <QDialog>

namespace kx {

// frmAbout: the fixed, modal version box. One for the whole run; OK, Enter and Escape hide it.
class AboutBox : public QDialog {
    Q_OBJECT
public:
    explicit AboutBox(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace kx
