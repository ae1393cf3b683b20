#include "plainencoding.h"

#include <QtCore/QList>
#include <QtCore/QStringDecoder>

#include <optional>

namespace {

struct Label
{
    const char *label;
    const char *encoding;
};

// The WHATWG Encoding Standard's labels, each with the encoding it names.
constexpr Label labels[] = {
    {"unicode-1-1-utf-8", "utf-8"}, {"unicode11utf8", "utf-8"}, {"unicode20utf8", "utf-8"}, {"utf-8", "utf-8"},
    {"utf8", "utf-8"}, {"x-unicode20utf8", "utf-8"},
    {"866", "ibm866"}, {"cp866", "ibm866"}, {"csibm866", "ibm866"}, {"ibm866", "ibm866"},
    {"csisolatin2", "iso-8859-2"}, {"iso-8859-2", "iso-8859-2"}, {"iso-ir-101", "iso-8859-2"},
    {"iso8859-2", "iso-8859-2"}, {"iso88592", "iso-8859-2"}, {"iso_8859-2", "iso-8859-2"},
    {"iso_8859-2:1987", "iso-8859-2"}, {"l2", "iso-8859-2"}, {"latin2", "iso-8859-2"},
    {"csisolatin3", "iso-8859-3"}, {"iso-8859-3", "iso-8859-3"}, {"iso-ir-109", "iso-8859-3"},
    {"iso8859-3", "iso-8859-3"}, {"iso88593", "iso-8859-3"}, {"iso_8859-3", "iso-8859-3"},
    {"iso_8859-3:1988", "iso-8859-3"}, {"l3", "iso-8859-3"}, {"latin3", "iso-8859-3"},
    {"csisolatin4", "iso-8859-4"}, {"iso-8859-4", "iso-8859-4"}, {"iso-ir-110", "iso-8859-4"},
    {"iso8859-4", "iso-8859-4"}, {"iso88594", "iso-8859-4"}, {"iso_8859-4", "iso-8859-4"},
    {"iso_8859-4:1988", "iso-8859-4"}, {"l4", "iso-8859-4"}, {"latin4", "iso-8859-4"},
    {"csisolatincyrillic", "iso-8859-5"}, {"cyrillic", "iso-8859-5"}, {"iso-8859-5", "iso-8859-5"},
    {"iso-ir-144", "iso-8859-5"}, {"iso8859-5", "iso-8859-5"}, {"iso88595", "iso-8859-5"},
    {"iso_8859-5", "iso-8859-5"}, {"iso_8859-5:1988", "iso-8859-5"},
    {"arabic", "iso-8859-6"}, {"asmo-708", "iso-8859-6"}, {"csiso88596e", "iso-8859-6"},
    {"csiso88596i", "iso-8859-6"}, {"csisolatinarabic", "iso-8859-6"}, {"ecma-114", "iso-8859-6"},
    {"iso-8859-6", "iso-8859-6"}, {"iso-8859-6-e", "iso-8859-6"}, {"iso-8859-6-i", "iso-8859-6"},
    {"iso-ir-127", "iso-8859-6"}, {"iso8859-6", "iso-8859-6"}, {"iso88596", "iso-8859-6"},
    {"iso_8859-6", "iso-8859-6"}, {"iso_8859-6:1987", "iso-8859-6"},
    {"csisolatingreek", "iso-8859-7"}, {"ecma-118", "iso-8859-7"}, {"elot_928", "iso-8859-7"},
    {"greek", "iso-8859-7"}, {"greek8", "iso-8859-7"}, {"iso-8859-7", "iso-8859-7"}, {"iso-ir-126", "iso-8859-7"},
    {"iso8859-7", "iso-8859-7"}, {"iso88597", "iso-8859-7"}, {"iso_8859-7", "iso-8859-7"},
    {"iso_8859-7:1987", "iso-8859-7"}, {"sun_eu_greek", "iso-8859-7"},
    {"csiso88598e", "iso-8859-8"}, {"csisolatinhebrew", "iso-8859-8"}, {"hebrew", "iso-8859-8"},
    {"iso-8859-8", "iso-8859-8"}, {"iso-8859-8-e", "iso-8859-8"}, {"iso-ir-138", "iso-8859-8"},
    {"iso8859-8", "iso-8859-8"}, {"iso88598", "iso-8859-8"}, {"iso_8859-8", "iso-8859-8"},
    {"iso_8859-8:1988", "iso-8859-8"}, {"visual", "iso-8859-8"},
    {"csiso88598i", "iso-8859-8-i"}, {"iso-8859-8-i", "iso-8859-8-i"}, {"logical", "iso-8859-8-i"},
    {"csisolatin6", "iso-8859-10"}, {"iso-8859-10", "iso-8859-10"}, {"iso-ir-157", "iso-8859-10"},
    {"iso8859-10", "iso-8859-10"}, {"iso885910", "iso-8859-10"}, {"l6", "iso-8859-10"}, {"latin6", "iso-8859-10"},
    {"iso-8859-13", "iso-8859-13"}, {"iso8859-13", "iso-8859-13"}, {"iso885913", "iso-8859-13"},
    {"iso-8859-14", "iso-8859-14"}, {"iso8859-14", "iso-8859-14"}, {"iso885914", "iso-8859-14"},
    {"csisolatin9", "iso-8859-15"}, {"iso-8859-15", "iso-8859-15"}, {"iso8859-15", "iso-8859-15"},
    {"iso885915", "iso-8859-15"}, {"iso_8859-15", "iso-8859-15"}, {"l9", "iso-8859-15"},
    {"iso-8859-16", "iso-8859-16"},
    {"cskoi8r", "koi8-r"}, {"koi", "koi8-r"}, {"koi8", "koi8-r"}, {"koi8-r", "koi8-r"}, {"koi8_r", "koi8-r"},
    {"koi8-ru", "koi8-u"}, {"koi8-u", "koi8-u"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"}, {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "gbk"}, {"csgb2312", "gbk"}, {"csiso58gb231280", "gbk"}, {"gb2312", "gbk"}, {"gb_2312", "gbk"},
    {"gb_2312-80", "gbk"}, {"gbk", "gbk"}, {"iso-ir-58", "gbk"}, {"x-gbk", "gbk"},
    {"gb18030", "gb18030"},
    {"big5", "big5"}, {"big5-hkscs", "big5"}, {"cn-big5", "big5"}, {"csbig5", "big5"}, {"x-x-big5", "big5"},
    {"cseucpkdfmtjapanese", "euc-jp"}, {"euc-jp", "euc-jp"}, {"x-euc-jp", "euc-jp"},
    {"csiso2022jp", "iso-2022-jp"}, {"iso-2022-jp", "iso-2022-jp"},
    {"csshiftjis", "shift_jis"}, {"ms932", "shift_jis"}, {"ms_kanji", "shift_jis"}, {"shift-jis", "shift_jis"},
    {"shift_jis", "shift_jis"}, {"sjis", "shift_jis"}, {"windows-31j", "shift_jis"}, {"x-sjis", "shift_jis"},
    {"cseuckr", "euc-kr"}, {"csksc56011987", "euc-kr"}, {"euc-kr", "euc-kr"}, {"iso-ir-149", "euc-kr"},
    {"korean", "euc-kr"}, {"ks_c_5601-1987", "euc-kr"}, {"ks_c_5601-1989", "euc-kr"}, {"ksc5601", "euc-kr"},
    {"ksc_5601", "euc-kr"}, {"windows-949", "euc-kr"},
    {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"}, {"replacement", "replacement"},
    {"unicodefffe", "utf-16be"}, {"utf-16be", "utf-16be"},
    {"csunicode", "utf-16le"}, {"iso-10646-ucs-2", "utf-16le"}, {"ucs-2", "utf-16le"}, {"unicode", "utf-16le"},
    {"unicodefeff", "utf-16le"}, {"utf-16", "utf-16le"}, {"utf-16le", "utf-16le"},
    {"x-user-defined", "x-user-defined"},
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The converter's name where it is not the standard's: the standard's
// decoder for these is ICU's under another name.
QList<const char *> converterNames(const QByteArray &encoding)
{
    if (encoding == "gbk")
        return {"gb18030"};
    if (encoding == "big5")
        return {"Big5-HKSCS", "Big5"};
    if (encoding == "shift_jis")
        return {"windows-31j", "Shift_JIS"};
    if (encoding == "euc-kr")
        return {"windows-949", "EUC-KR"};
    if (encoding == "iso-8859-8-i")
        return {"ISO-8859-8"}; // the same bytes; only the order they are shown in differs
    return {encoding.constData()};
}

std::optional<QString> decodedAs(const QByteArray &encoding, QByteArrayView bytes)
{
    if (encoding == "utf-8")
        return QStringDecoder(QStringConverter::Utf8).decode(bytes);
    if (encoding == "utf-16le")
        return QStringDecoder(QStringConverter::Utf16LE).decode(bytes);
    if (encoding == "utf-16be")
        return QStringDecoder(QStringConverter::Utf16BE).decode(bytes);
    if (encoding == "replacement") // what could be read otherwise, and harmfully
        return bytes.isEmpty() ? QString() : QString(QChar::ReplacementCharacter);
    if (encoding == "x-user-defined") {
        QString text;
        text.reserve(bytes.size());
        for (char byte : bytes) {
            const auto value = uchar(byte);
            text += value < 0x80 ? QChar(value) : QChar(0xf780 + value - 0x80);
        }
        return text;
    }
    for (const char *name : converterNames(encoding)) {
        QStringDecoder decoder(name);
        if (decoder.isValid())
            return decoder.decode(bytes);
    }
    return std::nullopt; // none in this Qt's converters: the next source says
}

// One attribute of a tag, as the prescan reads it; false at the tag's end.
bool nextAttribute(QByteArrayView s, qsizetype &pos, QByteArray *name, QByteArray *value)
{
    const qsizetype n = s.size();
    name->clear();
    value->clear();
    while (pos < n && (isSpace(s[pos]) || s[pos] == '/'))
        ++pos;
    if (pos >= n || s[pos] == '>')
        return false;
    while (pos < n) {
        const char c = s[pos];
        if (c == '=' && !name->isEmpty()) {
            ++pos;
            break;
        }
        if (isSpace(c)) {
            while (pos < n && isSpace(s[pos]))
                ++pos;
            if (pos >= n || s[pos] != '=')
                return true;
            ++pos;
            break;
        }
        if (c == '/' || c == '>')
            return true;
        *name += char(QChar::toLower(uchar(c)));
        ++pos;
    }
    while (pos < n && isSpace(s[pos]))
        ++pos;
    if (pos >= n)
        return true;
    if (s[pos] == '"' || s[pos] == '\'') {
        const char quote = s[pos++];
        while (pos < n && s[pos] != quote)
            *value += char(QChar::toLower(uchar(s[pos++])));
        if (pos < n)
            ++pos;
        return true;
    }
    while (pos < n && !isSpace(s[pos]) && s[pos] != '>')
        *value += char(QChar::toLower(uchar(s[pos++])));
    return true;
}

// The charset in a content attribute ("text/html; charset=latin1").
QByteArray charsetIn(QByteArrayView content)
{
    qsizetype pos = 0;
    while (true) {
        const qsizetype at = content.indexOf("charset", pos);
        if (at < 0)
            return {};
        pos = at + 7;
        while (pos < content.size() && isSpace(content[pos]))
            ++pos;
        if (pos >= content.size() || content[pos] != '=')
            continue;
        ++pos;
        while (pos < content.size() && isSpace(content[pos]))
            ++pos;
        if (pos >= content.size())
            return {};
        if (content[pos] == '"' || content[pos] == '\'') {
            const qsizetype end = content.indexOf(content[pos], pos + 1);
            return end < 0 ? QByteArray() : content.sliced(pos + 1, end - pos - 1).toByteArray();
        }
        qsizetype end = pos;
        while (end < content.size() && !isSpace(content[end]) && content[end] != ';')
            ++end;
        return content.sliced(pos, end - pos).toByteArray();
    }
}

bool startsWithNoCase(QByteArrayView s, qsizetype pos, QByteArrayView word)
{
    return s.size() - pos >= word.size() && s.sliced(pos, word.size()).compare(word, Qt::CaseInsensitive) == 0;
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

QByteArray PlainEncoding::nameOf(QByteArrayView label)
{
    const QByteArray key = label.trimmed().toByteArray().toLower();
    for (const Label &known : labels) {
        if (key == known.label)
            return known.encoding;
    }
    return {};
}

QByteArray PlainEncoding::metaEncoding(QByteArrayView html)
{
    const QByteArrayView s = html.first(qMin<qsizetype>(html.size(), 1024));
    const qsizetype n = s.size();
    qsizetype pos = 0;
    QByteArray name, value;
    while (pos < n) {
        if (startsWithNoCase(s, pos, "<!--")) {
            const qsizetype end = s.indexOf("-->", pos + 2);
            if (end < 0)
                return {};
            pos = end + 3;
        } else if (startsWithNoCase(s, pos, "<meta") && pos + 5 < n && (isSpace(s[pos + 5]) || s[pos + 5] == '/')) {
            pos += 5;
            bool pragma = false;
            std::optional<bool> needsPragma;
            QByteArray charset;
            QList<QByteArray> seen;
            while (nextAttribute(s, pos, &name, &value)) {
                if (seen.contains(name))
                    continue;
                seen.append(name);
                if (name == "http-equiv") {
                    pragma = pragma || value == "content-type";
                } else if (name == "content" && charset.isEmpty()) {
                    charset = charsetIn(value);
                    if (!charset.isEmpty())
                        needsPragma = true;
                } else if (name == "charset") {
                    charset = value;
                    needsPragma = false;
                }
            }
            if (!needsPragma || (*needsPragma && !pragma))
                continue;
            QByteArray encoding = nameOf(charset);
            if (encoding == "utf-16le" || encoding == "utf-16be")
                encoding = "utf-8"; // bytes that are ASCII here are no UTF-16
            else if (encoding == "x-user-defined")
                encoding = "windows-1252";
            if (!encoding.isEmpty())
                return encoding;
        } else if (s[pos] == '<' && pos + 1 < n
                   && (isLetter(s[pos + 1]) || (s[pos + 1] == '/' && pos + 2 < n && isLetter(s[pos + 2])))) {
            while (pos < n && !isSpace(s[pos]) && s[pos] != '>')
                ++pos;
            while (nextAttribute(s, pos, &name, &value)) {
            }
            ++pos;
        } else if (s[pos] == '<' && pos + 1 < n && (s[pos + 1] == '!' || s[pos + 1] == '/' || s[pos + 1] == '?')) {
            const qsizetype end = s.indexOf('>', pos);
            if (end < 0)
                return {};
            pos = end + 1;
        } else {
            ++pos;
        }
    }
    return {};
}

QString PlainEncoding::decode(const QByteArray &body, QByteArrayView headerLabel, bool html)
{
    // A byte order mark outranks every label, as in a browser.
    if (body.startsWith("\xef\xbb\xbf"))
        return *decodedAs("utf-8", QByteArrayView(body).sliced(3));
    if (body.startsWith("\xfe\xff"))
        return *decodedAs("utf-16be", QByteArrayView(body).sliced(2));
    if (body.startsWith("\xff\xfe"))
        return *decodedAs("utf-16le", QByteArrayView(body).sliced(2));
    if (const QByteArray encoding = nameOf(headerLabel); !encoding.isEmpty()) {
        if (const auto text = decodedAs(encoding, body))
            return *text;
    }
    if (html) {
        if (const QByteArray encoding = metaEncoding(body); !encoding.isEmpty()) {
            if (const auto text = decodedAs(encoding, body))
                return *text;
        }
    }
    return *decodedAs("utf-8", body);
}
