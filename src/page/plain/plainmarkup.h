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
    // Qt lays a table out whole, its cells' text with it, at once: the cells
    // it makes (every row as wide as the table's widest) and the characters
    // in them, each counting 2^(n-1) for the n tables around it, which is
    // how often the layout works it. Beyond either, the rest of a table is
    // left out.
    static constexpr int maxCellWork = 2000;
    static constexpr int maxTableText = 128000;
    // Elements and characters of text in all; the rest of the page is left out.
    static constexpr int maxElements = 5000;
    static constexpr int maxText = 256000;
    // Style sheets' text in all, which Qt matches against every element;
    // further style elements are left out.
    static constexpr int maxStyleChars = 8 * 1024;

    struct Bounded
    {
        QString html;         // what Qt is given
        QStringList images;   // what the page names as images (img, background, url()), as written
        int flattenedTables = 0;
        int rowsLeftOut = 0;  // rows not shown, whole or in part
        int elementsDropped = 0; // beyond maxDepth
        int stylesLeftOut = 0;
        bool cutAtElements = false; // past maxElements: the rest left out
        bool cutAtText = false;     // past maxText

        // What was left out, in French; empty when nothing was.
        QString note() const;
    };

    static Bounded bound(QStringView html);
};
