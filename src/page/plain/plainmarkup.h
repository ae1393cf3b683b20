#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QStringView>

// A page's HTML made fit for Qt's rich text. Qt's parser costs the square of
// how deep elements nest, its layout lays a table inside a table out twice
// for every pass over the outer one and recurses as deep as they nest: a
// page of a few hundred bytes froze the window, a few kilobytes overflowed
// its stack. The page is rewritten well formed, every element closed as a
// browser would close it, within the bounds below; what lies beyond them is
// left out, counted, and said in French above the page.
class PlainMarkup
{
public:
    // Elements one inside the other; deeper ones are dropped, their text kept.
    static constexpr int maxDepth = 64;
    // Tables one inside the other; deeper ones are shown flat: their text,
    // a space between cells, a line between rows.
    static constexpr int maxTableDepth = 4;
    // The cells Qt's layout makes (every row as wide as the table's widest),
    // each counting 2^(n-1) for the n tables around it, which is how often
    // the layout works it: beyond this, the rest of a table is left out.
    static constexpr int maxCellWork = 4000;
    // Elements in all; the rest of the page is left out.
    static constexpr int maxElements = 20000;
    // Style sheets' text in all; further style elements are left out.
    static constexpr int maxStyleChars = 64 * 1024;

    struct Bounded
    {
        QString html;         // what Qt is given
        QStringList images;   // what the page names as images (img, background, url()), as written
        int flattenedTables = 0;
        int rowsLeftOut = 0;  // rows not shown, whole or in part
        int elementsDropped = 0; // beyond maxDepth
        int stylesLeftOut = 0;
        bool cut = false;     // past maxElements

        // What was left out, in French; empty when nothing was.
        QString note() const;
    };

    static Bounded bound(QStringView html);
};
