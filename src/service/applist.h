#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

// One <app> element of the service's reply: one row of the app list.
struct AppEntry
{
    QString name;   // <nom>, exactly as written
    QString idText; // <id>, exactly as written: not trimmed, not converted

    friend bool operator==(const AppEntry &, const AppEntry &) = default;
};

namespace AppList {

// The entries of a reply in reply order. Stops at the first <app> element
// that yields no text: an empty one, a stray closing tag, an unclosed entry.
QList<AppEntry> parse(const QString &reply);

// Index of the row that stays selected after a fill for the app whose decimal
// text is currentIdText: the last entry whose id text equals it, or -1.
// Compared as texts, so "012" never selects app 12.
qsizetype selectedRow(const QList<AppEntry> &entries, const QString &currentIdText);

} // namespace AppList
