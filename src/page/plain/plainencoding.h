#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QString>

// A page's bytes read as a browser reads them: a byte order mark first, then
// the charset of the header, then for HTML a <meta> in the first 1024 bytes,
// then UTF-8. Labels are the WHATWG Encoding Standard's ("latin1", "ascii"
// and "iso-8859-1" name windows-1252, as in every browser); the bytes go
// through Qt's converters, which reach ICU's for all but UTF-8 and UTF-16.
class PlainEncoding
{
public:
    // The encoding label names, by its standard name ("windows-1252"); empty
    // when it names none.
    static QByteArray nameOf(QByteArrayView label);
    // The encoding a <meta> in the first 1024 bytes of html names, as a
    // browser's prescan finds it; empty when none does.
    static QByteArray metaEncoding(QByteArrayView html);
    // headerLabel: the header's charset, as given; empty when none.
    static QString decode(const QByteArray &body, QByteArrayView headerLabel, bool html);
};
