/*
 * Cuts the service's reply into list rows and finds the row to reselect, comparing ids as text
 * without converting either side.
 */
#include "applist.h"

#include "tagextractor.h"

namespace AppList {

QList<AppEntry> parse(const QString &reply)
{
    using namespace TagExtractor;
    const std::u32string text = toCodePoints(reply);
    QList<AppEntry> entries;
    qint64 position = 0;
    for (;;) {
        const std::u32string_view entry = parseXml(U"app", text, position);
        if (entry.empty())
            break;
        entries.append({fromCodePoints(parseXML(U"nom", entry)),
                        fromCodePoints(parseXML(U"id", entry))});
    }
    return entries;
}

qsizetype selectedRow(const QList<AppEntry> &entries, const QString &currentIdText)
{
    // Searched from the end so that the last duplicate wins: ids 7, 12, 12 with current 12 give
    // row 2.
    for (qsizetype row = entries.size() - 1; row >= 0; --row) {
        if (entries.at(row).idText == currentIdText)
            return row;
    }
    return -1;
}

} // namespace AppList
