/*
 * Decodes file names from bytes to QString and encodes them back. fromNativeName asks
 * validSequence how long the UTF-8 sequence at each position is, and maps a byte that begins none
 * to a lone low surrogate; toNativeName turns those surrogates back into single bytes and encodes
 * the text between them in runs. shownName uses the same test for a kept byte but writes it as
 * hex.
 */
#include "files/NativeName.h"

namespace kx {
namespace {

// Bytes 0x80 to 0xFF map onto this range in order: 0xE9 is kept as 0xDCE9. ASCII bytes are always
// valid, so they need no place in it.
constexpr char16_t kFirstKept = 0xDC80;
constexpr char16_t kLastKept = 0xDCFF;

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at `s`, or 0 when the byte there does not begin one
// (overlong forms, surrogates and code points past U+10FFFF are not valid).
int validSequence(const unsigned char* s, qsizetype left) {
    const unsigned char c = s[0];
    if (c < 0x80)
        return 1;
    int length = 0;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    // 0xC0 and 0xC1 could begin only overlong forms, so they fall through to the final else.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // The length is tested first, which keeps the reads of s[1] and beyond inside the name; a
    // sequence cut off at the end counts as invalid.
    if (left < length || s[1] < low || s[1] > high)
        return 0;
    for (int i = 2; i < length; ++i)
        if (!isContinuation(s[i]))
            return 0;
    return length;
}

} // namespace

QString fromNativeName(const QByteArray& name) {
    const auto* s = reinterpret_cast<const unsigned char*>(name.constData());
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size();) {
        const int n = validSequence(s + i, name.size() - i);
        if (n == 0) {
            out.append(QChar(char16_t(kFirstKept + (s[i] - 0x80))));
            ++i;
        } else {
            out.append(QString::fromUtf8(name.constData() + i, n));
            i += n;
        }
    }
    return out;
}

QByteArray toNativeName(const QString& name) {
    QByteArray out;
    out.reserve(name.size());
    qsizetype runStart = 0; // the characters since the last kept byte, encoded together
    // Goes one step past the last character so that the final run is written out too.
    for (qsizetype i = 0; i <= name.size(); ++i) {
        // A low surrogate after a high one is half of a real character: U+1F480 is stored as D83D
        // DC80, and its DC80 must not become the byte 0x80.
        const bool kept = i < name.size() && name[i].unicode() >= kFirstKept &&
                          name[i].unicode() <= kLastKept &&
                          (i == 0 || !name[i - 1].isHighSurrogate());
        if (i < name.size() && !kept)
            continue;
        out.append(QStringView(name).mid(runStart, i - runStart).toUtf8());
        if (kept)
            out.append(char(name[i].unicode() - kFirstKept + 0x80));
        runStart = i + 1;
    }
    return out;
}

QString shownName(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c >= kFirstKept && c <= kLastKept && (i == 0 || !name[i - 1].isHighSurrogate()))
            out += QStringLiteral("\\x%1").arg(int(c - kFirstKept + 0x80), 2, 16, QLatin1Char('0'));
        else
            out += name[i];
    }
    return out;
}

} // namespace kx
