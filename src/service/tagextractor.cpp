#include "tagextractor.h"

namespace TagExtractor {

namespace {

// 1-based position of find at or after start (0 counts as 1), 0 when absent.
qint64 search(std::u32string_view text, std::u32string_view find, qint64 start)
{
    const qint64 from = start < 1 ? 0 : start - 1;
    if (from > qint64(text.size()))
        return 0;
    const auto at = text.find(find, size_t(from));
    return at == std::u32string_view::npos ? 0 : qint64(at) + 1;
}

std::u32string_view extract(std::u32string_view tag, std::u32string_view text,
                            qint64 start, qint64 *closingAt)
{
    std::u32string opening;
    opening.reserve(tag.size() + 2);
    opening.append(U"<").append(tag).append(U">");
    std::u32string closing;
    closing.reserve(tag.size() + 3);
    closing.append(U"</").append(tag).append(U">");

    const qint64 s = search(text, opening, start);
    const qint64 e = search(text, closing, start);
    if (closingAt)
        *closingAt = e;
    // No opening tag: the arithmetic would cut from near the start of the whole
    // text, which is never an element; callers expect "no further element".
    if (s == 0)
        return {};
    const qint64 c = s + qint64(tag.size()) + 2;
    const qint64 length = e - c;
    if (length <= 0)
        return {};
    return text.substr(size_t(c - 1), size_t(length));
}

} // namespace

std::u32string_view parseXml(std::u32string_view tag, std::u32string_view text, qint64 &pos)
{
    qint64 e = 0;
    const auto result = extract(tag, text, pos, &e);
    pos = e + 1;
    return result;
}

std::u32string_view parseXML(std::u32string_view tag, std::u32string_view text)
{
    return extract(tag, text, 0, nullptr);
}

std::u32string toCodePoints(const QString &text)
{
    // Decoded straight into the result: a large reply is held once, not twice.
    std::u32string result;
    result.reserve(size_t(text.size()));
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            result.push_back(QChar::surrogateToUcs4(c, text.at(i + 1)));
            ++i;
        } else if (c.isSurrogate()) {
            result.push_back(QChar::ReplacementCharacter); // a lone half of a pair
        } else {
            result.push_back(c.unicode());
        }
    }
    return result;
}

QString fromCodePoints(std::u32string_view text)
{
    // Not QString::fromUcs4: its decoder takes a leading U+FEFF for a byte
    // order mark and drops it, so a name or id starting with one would change.
    QString result;
    result.reserve(qsizetype(text.size()));
    for (const char32_t c : text) {
        if (c > 0x10FFFF || QChar::isSurrogate(c))
            result.append(QChar(QChar::ReplacementCharacter));
        else if (QChar::requiresSurrogates(c))
            result.append(QChar(QChar::highSurrogate(c))).append(QChar(QChar::lowSurrogate(c)));
        else
            result.append(QChar(char16_t(c)));
    }
    return result;
}

QString parseXml(const QString &tag, const QString &text, qint64 &pos)
{
    const std::u32string t = toCodePoints(text);
    return fromCodePoints(parseXml(toCodePoints(tag), t, pos));
}

QString parseXML(const QString &tag, const QString &text)
{
    const std::u32string t = toCodePoints(text);
    return fromCodePoints(parseXML(toCodePoints(tag), t));
}

} // namespace TagExtractor
