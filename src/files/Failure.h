#pragma once

#include <stdexcept>

#include <QString>

namespace kx {

// The failure codes that commands tell apart; everything else is Other.
enum class FailureCode : int {
    Other = 0,
    PictureTooLarge = 480, // the picture surface cannot hold a picture that large
    Cancelled = 32755,     // the user cancelled a dialog
    AlreadyReported = -1,  // the user has been told why; the command ends without a word more
    // A working file (message: its path) that cannot be written, errorNumber() the system's cause.
    WorkingFileNotWritten = 1,
    // A working file (message: its path) that is not what was recorded.
    WorkingFileMalformed = 2,
    // A snapshot (message: its path) whose header field detail() holds a value never written.
    SnapshotFieldMalformed = 3,
    // A snapshot (message: its path) shorter than its headers say.
    SnapshotTooShort = 4,
    // A snapshot (message: its path) that is someone else's file or has another link.
    SnapshotNotOwn = 5,
    // A working file (message: its path) that cannot be removed, errorNumber() the system's cause.
    WorkingFileNotRemoved = 6,
    // A working folder (message: its path) that cannot be made; errorNumber() the system's cause
    // when it is known.
    WorkingFolderNotMade = 7,
};

// The one failure type of the program. It travels upward unchanged to the command that started
// the work, which decides whether the user sees a message.
class Failure : public std::runtime_error {
public:
    Failure(FailureCode code, const QString& message)
        : std::runtime_error(message.toStdString()), code_(code), message_(message) {}
    explicit Failure(const QString& message) : Failure(FailureCode::Other, message) {}
    // A failure whose code's words take one more item of data besides the message.
    Failure(FailureCode code, const QString& message, const QString& detail)
        : Failure(code, message) {
        detail_ = detail;
    }
    // A failure of the system, whose errno a caller speaking another language can word itself.
    static Failure ofSystem(const QString& message, int err) {
        return ofSystem(FailureCode::Other, message, err);
    }
    static Failure ofSystem(FailureCode code, const QString& message, int err) {
        Failure f(code, message);
        f.errorNumber_ = err;
        return f;
    }

    FailureCode code() const { return code_; }
    int errorNumber() const { return errorNumber_; } // 0 unless the system's errno is the cause
    const QString& message() const { return message_; }
    const QString& detail() const { return detail_; } // empty unless the code takes one
    // A cancel, or a failure the user has already been shown: nothing more is to be said.
    bool endsQuietly() const {
        return code_ == FailureCode::Cancelled || code_ == FailureCode::AlreadyReported;
    }

    static Failure cancelled() {
        return Failure(FailureCode::Cancelled, QStringLiteral("cancelled"));
    }

private:
    FailureCode code_;
    QString message_;
    QString detail_;
    int errorNumber_ = 0;
};

} // namespace kx
