#pragma once

#include <QtCore/QString>
#include <QtCore/QStringView>

// An app id crosses every boundary (page address, request, list cells,
// preference file) as text; these are the two directions.
namespace AppId {

// Decimal digits, a minus sign when negative; no leading zeros, spaces or grouping.
QString toText(qint64 id);

// The text read as a double and truncated toward zero.
//
// - Leading and trailing white space is ignored.
// - The longest leading decimal number is read (sign, digits, fraction,
//   exponent); whatever follows it is ignored, so "12abc" gives 12.
// - A text that does not start with such a number gives 0: the empty text,
//   "abc", "inf" and "nan" (neither spelling counts as a number), hexadecimal.
// - A number at or beyond +/-2^63 gives the smallest qint64, -9223372036854775808.
//
// Never fails: an empty preference file must read as "no app chosen yet".
qint64 fromText(QStringView text);

} // namespace AppId
