/*
 * Test double for kx::Feedback that appends each call's argument to one of two public lists, so
 * order is kept within pointers and within messages but not between them.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "document/Feedback.h"

namespace kxtest {

// Records every pointer change and message the core asks for.
class RecordingFeedback : public kx::Feedback {
public:
    void setMousePointer(kx::MousePointer pointer) override { pointers.push_back(pointer); }
    void showMessage(const QString& text) override { messages << text; }

    kx::MousePointer current() const {
        return pointers.empty() ? kx::MousePointer::Default : pointers.back();
    }
    // Also makes current() report Default again, whatever pointer was set last.
    void clear() {
        pointers.clear();
        messages.clear();
    }

    std::vector<kx::MousePointer> pointers;
    QStringList messages;
};

} // namespace kxtest
