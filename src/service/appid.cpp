#include "appid.h"

#include <QtCore/QLocale>

#include <cmath>
#include <limits>

namespace AppId {

QString toText(qint64 id)
{
    return QString::number(id);
}

namespace {

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Length of the decimal number at the start of text, 0 when there is none.
qsizetype leadingNumberLength(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    qsizetype digits = 0;
    while (i < n && isDigit(text[i])) { ++i; ++digits; }
    if (i < n && text[i] == u'.') {
        qsizetype j = i + 1;
        qsizetype fraction = 0;
        while (j < n && isDigit(text[j])) { ++j; ++fraction; }
        if (digits + fraction > 0)
            i = j;
        digits += fraction;
    }
    if (digits == 0)
        return 0;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        qsizetype j = i + 1;
        if (j < n && (text[j] == u'+' || text[j] == u'-'))
            ++j;
        if (j < n && isDigit(text[j])) {
            while (j < n && isDigit(text[j]))
                ++j;
            i = j;
        }
    }
    return i;
}

} // namespace

qint64 fromText(QStringView text)
{
    text = text.trimmed();
    const qsizetype length = leadingNumberLength(text);
    if (length == 0)
        return 0;

    // Overflow to infinity is what we want here, so the ok flag is not used.
    const double value = std::trunc(QLocale::c().toDouble(text.first(length)));

    constexpr double limit = 9223372036854775808.0; // 2^63, exact in a double
    if (!(value >= -limit && value < limit))
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(value);
}

} // namespace AppId
