#pragma once

#include <QtCore/QString>

#include <string>
#include <string_view>

// Finds elements by searching for the exact texts "<tag>" and "</tag>": not an
// XML reader (no attributes, nesting, entities or CDATA). Positions count
// characters (code points) from 1; 0 means "not found" and, as a start,
// "from the first character".
namespace TagExtractor {

// The text of the next element named tag at or after pos; pos then points
// one past the "<" of the closing tag, or is 1 when no closing tag was found.
// A closing tag with no opening tag before it gives the empty text.
QString parseXml(const QString &tag, const QString &text, qint64 &pos);

// The text of the first element named tag in text.
QString parseXML(const QString &tag, const QString &text);

// The same on text already decoded to code points, so that a caller walking a
// long reply converts it once rather than on every call.
std::u32string_view parseXml(std::u32string_view tag, std::u32string_view text, qint64 &pos);
std::u32string_view parseXML(std::u32string_view tag, std::u32string_view text);

std::u32string toCodePoints(const QString &text);
QString fromCodePoints(std::u32string_view text);

} // namespace TagExtractor
