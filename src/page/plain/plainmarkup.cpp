#include "plainmarkup.h"

#include <QtCore/QHash>
#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <vector>

namespace {

using namespace Qt::StringLiterals;

// Elements kept track of beyond maxDepth, so that their ends find them;
// further ones are not even that.
constexpr qsizetype maxOpen = 4 * PlainMarkup::maxDepth;

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// Letters, digits and ":_.-", beginning with a letter, ':' or '_'.
bool isPlainName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        const bool letter = (c >= u'a' && c <= u'z') || c == u'_' || c == u':';
        if (!letter && (i == 0 || !((c >= u'0' && c <= u'9') || c == u'.' || c == u'-')))
            return false;
    }
    return true;
}

bool isOneOf(const QString &name, std::initializer_list<QLatin1StringView> names)
{
    for (QLatin1StringView one : names) {
        if (name == one)
            return true;
    }
    return false;
}

// Elements that never hold anything.
bool isVoid(const QString &name)
{
    return isOneOf(name, {"area"_L1, "base"_L1, "basefont"_L1, "bgsound"_L1, "br"_L1, "col"_L1, "embed"_L1,
                          "frame"_L1, "hr"_L1, "img"_L1, "input"_L1, "keygen"_L1, "link"_L1, "meta"_L1,
                          "param"_L1, "source"_L1, "track"_L1, "wbr"_L1});
}

// The void elements Qt's parser knows as such; it would put what follows the
// others inside them, unless they are closed.
bool isVoidToQt(const QString &name)
{
    return isOneOf(name, {"img"_L1, "hr"_L1, "br"_L1, "meta"_L1});
}

// A start tag of these closes an open paragraph, as in a browser.
bool closesParagraph(const QString &name)
{
    return isOneOf(name, {"address"_L1, "article"_L1, "aside"_L1, "blockquote"_L1, "center"_L1, "details"_L1,
                          "dialog"_L1, "dir"_L1, "div"_L1, "dl"_L1, "fieldset"_L1, "figcaption"_L1, "figure"_L1,
                          "footer"_L1, "form"_L1, "h1"_L1, "h2"_L1, "h3"_L1, "h4"_L1, "h5"_L1, "h6"_L1,
                          "header"_L1, "hgroup"_L1, "hr"_L1, "main"_L1, "menu"_L1, "nav"_L1, "ol"_L1, "p"_L1,
                          "pre"_L1, "section"_L1, "table"_L1, "ul"_L1, "li"_L1, "dd"_L1, "dt"_L1});
}

bool isHeading(const QString &name)
{
    return name.size() == 2 && name.at(0) == u'h' && name.at(1) >= u'1' && name.at(1) <= u'6';
}

// Where an end tag or an implied end stops looking further out: a table's
// cells and captions keep their own content.
bool isTableBoundary(const QString &name)
{
    return isOneOf(name, {"td"_L1, "th"_L1, "caption"_L1, "table"_L1, "body"_L1, "template"_L1});
}

// Blocks a list item's implied end does not reach through (a browser's
// "special" elements, less address, div and p).
bool stopsListItem(const QString &name)
{
    return isOneOf(name, {"ul"_L1, "ol"_L1, "dl"_L1, "menu"_L1, "dir"_L1, "table"_L1, "td"_L1, "th"_L1,
                          "caption"_L1, "body"_L1, "blockquote"_L1, "section"_L1, "article"_L1, "nav"_L1,
                          "aside"_L1, "header"_L1, "footer"_L1, "main"_L1, "form"_L1, "fieldset"_L1,
                          "figure"_L1, "details"_L1, "center"_L1, "template"_L1});
}

bool isTableSection(const QString &name)
{
    return isOneOf(name, {"tbody"_L1, "thead"_L1, "tfoot"_L1});
}

bool isTablePart(const QString &name)
{
    return isOneOf(name, {"table"_L1, "tbody"_L1, "thead"_L1, "tfoot"_L1, "tr"_L1, "td"_L1, "th"_L1,
                          "caption"_L1, "colgroup"_L1, "col"_L1});
}

bool belongsInHead(const QString &name)
{
    return isOneOf(name, {"title"_L1, "meta"_L1, "link"_L1, "style"_L1, "script"_L1, "base"_L1, "noscript"_L1});
}

QString escapedText(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == u'<')
            out += "&lt;"_L1;
        else
            out += c;
    }
    return out;
}

// An attribute's value as Qt's parser gives it on: the entities a URL holds decoded.
QString withEntities(QString value)
{
    if (!value.contains(u'&'))
        return value;
    static const QRegularExpression entity(QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|amp|lt|gt|quot|apos);"));
    QString out;
    qsizetype from = 0;
    for (auto match = entity.globalMatch(value); match.hasNext();) {
        const QRegularExpressionMatch one = match.next();
        out += QStringView(value).sliced(from, one.capturedStart() - from);
        const QString name = one.captured(1);
        char32_t code = 0;
        if (name == "amp"_L1)
            code = u'&';
        else if (name == "lt"_L1)
            code = u'<';
        else if (name == "gt"_L1)
            code = u'>';
        else if (name == "quot"_L1)
            code = u'"';
        else if (name == "apos"_L1)
            code = u'\'';
        else if (name.at(1) == u'x' || name.at(1) == u'X')
            code = name.mid(2).toUInt(nullptr, 16);
        else
            code = name.mid(1).toUInt();
        if (code > 0 && code <= 0x10ffff)
            out += QString::fromUcs4(&code, 1);
        from = one.capturedEnd();
    }
    out += QStringView(value).sliced(from);
    return out;
}

struct Attribute
{
    QString name;
    QString value; // as written, entities and all
    bool hasValue = false;
};

struct Tag
{
    QString name;
    QList<Attribute> attributes;

    QString value(QLatin1StringView attribute) const
    {
        for (const Attribute &one : attributes) {
            if (one.name == attribute)
                return one.value;
        }
        return {};
    }
};

class Writer
{
public:
    explicit Writer(QStringView in)
        : m_in(in)
    {
    }

    PlainMarkup::Bounded run();

private:
    struct Open
    {
        QString name;
        bool emitted = false;
        bool flat = false;    // a table part shown flat
        // Tables: the cells Qt makes for it so far, and its widest row.
        int rows = 0;
        int columns = 0;
        int rowColumns = 0;   // in the row under way
        int weight = 1;       // 2^(n-1) for the n tables it is in, itself included
    };

    // Reading.
    void readTag();
    void readEndTag();
    bool readStartTag(Tag *tag);
    void skipPast(QLatin1StringView end);
    QStringView rawTextUpTo(const QString &name);

    // The tree.
    void start(const Tag &tag);
    void end(const QString &name);
    void text(QStringView text);
    void push(const QString &name, bool shown, const Tag *tag = nullptr);
    void pop();
    void popThrough(qsizetype index);
    void popUntilTop(std::initializer_list<QLatin1StringView> names, qsizetype floor);
    qsizetype find(const QString &name, bool stopAtTables) const;
    qsizetype nearestTable() const;
    void closeParagraphInScope();
    void startCell(const Tag &tag, qsizetype table);
    void startRow(qsizetype table);
    bool addWork(qsizetype table, qint64 cells);
    void collectImages(const Tag &tag);
    void collectUrls(QStringView css);

    int emittedDepth() const { return m_emittedDepth; }
    int openTables() const { return m_emittedTables; }
    bool skipping() const { return m_skipTable >= 0; }
    bool cut() const { return m_result.cutAtElements || m_result.cutAtText; }
    qsizetype innermostShownTable() const;
    void write(const QString &s)
    {
        if (!skipping())
            m_out += s;
    }
    QString serialized(const Tag &tag) const;

    QStringView m_in;
    qsizetype m_pos = 0;
    QString m_out;
    std::vector<Open> m_stack;
    QHash<QString, int> m_openCount; // by name: a look for one not open costs nothing
    int m_emittedDepth = 0;
    int m_emittedTables = 0;
    qint64 m_work = 0;      // cells, weighted
    qint64 m_tableText = 0; // characters in tables, weighted
    qint64 m_text = 0;
    qsizetype m_skipTable = -1; // the table whose rest is left out
    int m_elements = 0;
    int m_styleChars = 0;
    bool m_sawHead = false;
    bool m_sawBody = false;
    QSet<QString> m_images;
    PlainMarkup::Bounded m_result;
};

PlainMarkup::Bounded Writer::run()
{
    m_out.reserve(m_in.size() + m_in.size() / 8);
    while (m_pos < m_in.size() && !cut()) {
        const QChar c = m_in.at(m_pos);
        if (c == u'<') {
            readTag();
            continue;
        }
        qsizetype next = m_in.indexOf(u'<', m_pos);
        if (next < 0)
            next = m_in.size();
        text(m_in.sliced(m_pos, next - m_pos));
        m_pos = next;
    }
    while (!m_stack.empty())
        pop();
    m_result.html = std::move(m_out);
    m_result.images = QStringList(m_images.cbegin(), m_images.cend());
    return std::move(m_result);
}

void Writer::skipPast(QLatin1StringView end)
{
    const qsizetype at = m_in.indexOf(end, m_pos);
    m_pos = at < 0 ? m_in.size() : at + end.size();
}

void Writer::readTag()
{
    const QStringView rest = m_in.sliced(m_pos);
    if (rest.startsWith("<!--"_L1)) {
        m_pos += 4;
        skipPast("-->"_L1);
        return;
    }
    if (rest.size() >= 2 && (rest.at(1) == u'!' || rest.at(1) == u'?')) {
        skipPast(">"_L1); // a declaration, a processing instruction
        return;
    }
    if (rest.size() >= 3 && rest.at(1) == u'/' && isAsciiLetter(rest.at(2))) {
        readEndTag();
        return;
    }
    if (rest.size() >= 2 && rest.at(1) == u'/') {
        skipPast(">"_L1);
        return;
    }
    if (rest.size() < 2 || !isAsciiLetter(rest.at(1))) {
        text(u"<");
        ++m_pos;
        return;
    }
    Tag tag;
    if (!readStartTag(&tag))
        return;
    if (tag.name == "script"_L1) {
        // No script runs; its text is no page's.
        (void)rawTextUpTo(tag.name);
        return;
    }
    if (tag.name == "style"_L1 || tag.name == "title"_L1 || tag.name == "textarea"_L1 || tag.name == "xmp"_L1) {
        const QStringView raw = rawTextUpTo(tag.name);
        if (tag.name == "style"_L1) {
            if (skipping())
                return;
            if (m_styleChars + raw.size() > PlainMarkup::maxStyleChars) {
                ++m_result.stylesLeftOut;
                return;
            }
            m_styleChars += int(raw.size());
            collectUrls(raw);
        }
        start(tag);
        text(raw);
        end(tag.name);
        return;
    }
    start(tag);
}

QStringView Writer::rawTextUpTo(const QString &name)
{
    const QString closing = "</"_L1 + name;
    const qsizetype at = m_in.indexOf(closing, m_pos, Qt::CaseInsensitive);
    const qsizetype endOfText = at < 0 ? m_in.size() : at;
    const QStringView raw = m_in.sliced(m_pos, endOfText - m_pos);
    m_pos = endOfText;
    if (at >= 0)
        skipPast(">"_L1);
    return raw;
}

bool Writer::readStartTag(Tag *tag)
{
    qsizetype p = m_pos + 1;
    const qsizetype n = m_in.size();
    const qsizetype nameStart = p;
    while (p < n && !isSpace(m_in.at(p)) && m_in.at(p) != u'/' && m_in.at(p) != u'>')
        ++p;
    tag->name = m_in.sliced(nameStart, p - nameStart).toString().toLower();
    while (true) {
        while (p < n && (isSpace(m_in.at(p)) || m_in.at(p) == u'/'))
            ++p;
        if (p >= n) {
            m_pos = n; // a tag the page never ended: dropped, as a browser drops it
            return false;
        }
        if (m_in.at(p) == u'>') {
            ++p;
            break;
        }
        Attribute attribute;
        const qsizetype attributeStart = p;
        ++p; // the first may be '=', as a browser takes it
        while (p < n && !isSpace(m_in.at(p)) && m_in.at(p) != u'/' && m_in.at(p) != u'>' && m_in.at(p) != u'=')
            ++p;
        attribute.name = m_in.sliced(attributeStart, p - attributeStart).toString().toLower();
        while (p < n && isSpace(m_in.at(p)))
            ++p;
        if (p < n && m_in.at(p) == u'=') {
            ++p;
            while (p < n && isSpace(m_in.at(p)))
                ++p;
            attribute.hasValue = true;
            if (p < n && (m_in.at(p) == u'"' || m_in.at(p) == u'\'')) {
                const QChar quote = m_in.at(p++);
                const qsizetype valueStart = p;
                while (p < n && m_in.at(p) != quote)
                    ++p;
                attribute.value = m_in.sliced(valueStart, p - valueStart).toString();
                if (p < n)
                    ++p;
            } else {
                const qsizetype valueStart = p;
                while (p < n && !isSpace(m_in.at(p)) && m_in.at(p) != u'>')
                    ++p;
                attribute.value = m_in.sliced(valueStart, p - valueStart).toString();
            }
        }
        tag->attributes.append(std::move(attribute));
    }
    m_pos = p;
    // A name Qt would read otherwise than a browser: no element.
    return isPlainName(tag->name);
}

void Writer::readEndTag()
{
    qsizetype p = m_pos + 2;
    const qsizetype nameStart = p;
    while (p < m_in.size() && !isSpace(m_in.at(p)) && m_in.at(p) != u'/' && m_in.at(p) != u'>')
        ++p;
    const QString name = m_in.sliced(nameStart, p - nameStart).toString().toLower();
    m_pos = p;
    skipPast(">"_L1);
    end(name);
}

QString Writer::serialized(const Tag &tag) const
{
    QString out = u'<' + tag.name;
    for (const Attribute &attribute : tag.attributes) {
        if (!isPlainName(attribute.name))
            continue;
        out += u' ' + attribute.name;
        if (attribute.hasValue) {
            QString value = attribute.value;
            value.replace(u'"', "&quot;"_L1).replace(u'<', "&lt;"_L1);
            out += "=\""_L1 + value + u'"';
        }
    }
    return out + u'>';
}

void Writer::push(const QString &name, bool shown, const Tag *tag)
{
    ++m_openCount[name];
    Open open;
    open.name = name;
    open.emitted = shown && !skipping();
    if (open.emitted) {
        ++m_emittedDepth;
        ++m_elements;
        write(tag ? serialized(*tag) : u'<' + name + u'>');
    }
    m_stack.push_back(std::move(open));
}

void Writer::pop()
{
    const Open open = m_stack.back();
    m_stack.pop_back();
    --m_openCount[open.name];
    if (m_skipTable >= 0 && qsizetype(m_stack.size()) <= m_skipTable)
        m_skipTable = -1;
    if (open.emitted) {
        // Even while the rest of a table is left out: what was begun ends.
        m_out += "</"_L1 + open.name + u'>';
        --m_emittedDepth;
        if (open.name == "table"_L1)
            --m_emittedTables;
    }
}

void Writer::popThrough(qsizetype index)
{
    while (qsizetype(m_stack.size()) > index)
        pop();
}

// Pops until the element on top is one of names, never below floor.
void Writer::popUntilTop(std::initializer_list<QLatin1StringView> names, qsizetype floor)
{
    while (qsizetype(m_stack.size()) > floor + 1 && !isOneOf(m_stack.back().name, names))
        pop();
}

qsizetype Writer::find(const QString &name, bool stopAtTables) const
{
    if (m_openCount.value(name) <= 0)
        return -1;
    for (qsizetype i = qsizetype(m_stack.size()) - 1; i >= 0; --i) {
        if (m_stack[i].name == name)
            return i;
        if (stopAtTables && isTableBoundary(m_stack[i].name))
            return -1;
    }
    return -1;
}

qsizetype Writer::nearestTable() const
{
    if (m_openCount.value(QStringLiteral("table")) <= 0)
        return -1;
    for (qsizetype i = qsizetype(m_stack.size()) - 1; i >= 0; --i) {
        if (m_stack[i].name == "table"_L1)
            return i;
    }
    return -1;
}

void Writer::closeParagraphInScope()
{
    const qsizetype p = find(QStringLiteral("p"), true);
    if (p >= 0)
        popThrough(p);
}

bool Writer::addWork(qsizetype table, qint64 cells)
{
    Open &t = m_stack[table];
    if (t.flat || !t.emitted)
        return true;
    const qint64 work = cells * t.weight;
    if (m_work + work > PlainMarkup::maxCellWork)
        return false;
    m_work += work;
    return true;
}

void Writer::startRow(qsizetype table)
{
    popUntilTop({"tbody"_L1, "thead"_L1, "tfoot"_L1, "table"_L1}, table);
    // A row is as wide as the table in Qt's grid; a cell that widens the
    // table widens every row.
    if (skipping() || !addWork(table, m_stack[table].columns)) {
        if (!skipping())
            m_skipTable = table;
        ++m_result.rowsLeftOut;
        push(QStringLiteral("tr"), false);
        return;
    }
    ++m_stack[table].rows;
    m_stack[table].rowColumns = 0;
    if (m_stack[table].flat) {
        if (m_stack[table].rows > 1) {
            ++m_elements;
            write(QStringLiteral("<br>"));
        }
        push(QStringLiteral("tr"), false);
        m_stack.back().flat = true;
        return;
    }
    push(QStringLiteral("tr"), true);
}

void Writer::startCell(const Tag &tag, qsizetype table)
{
    popUntilTop({"tr"_L1, "tbody"_L1, "thead"_L1, "tfoot"_L1, "table"_L1}, table);
    if (m_stack.back().name != "tr"_L1)
        startRow(table);
    if (skipping()) {
        push(tag.name, false);
        return;
    }
    Open &t = m_stack[table];
    bool ok = false;
    const int span = qBound(1, tag.value("colspan"_L1).trimmed().toInt(&ok), 20480);
    const int columns = t.rowColumns + span;
    if (columns > t.columns && !addWork(table, qint64(columns - t.columns) * t.rows)) {
        m_skipTable = table;
        ++m_result.rowsLeftOut; // this row, cut short
        push(tag.name, false);
        return;
    }
    Open &same = m_stack[table];
    same.rowColumns = columns;
    same.columns = qMax(same.columns, columns);
    if (same.flat) {
        if (columns > span)
            write(QStringLiteral(" "));
        push(tag.name, false);
        m_stack.back().flat = true;
        return;
    }
    push(tag.name, true, &tag);
}

void Writer::start(const Tag &tag)
{
    const QString &name = tag.name;
    if (name == "html"_L1)
        return;
    if (name == "head"_L1) {
        if (!m_sawHead && !m_sawBody && m_stack.empty()) {
            m_sawHead = true;
            push(name, true);
        }
        return;
    }
    if (!m_stack.empty() && m_stack.front().name == "head"_L1 && !belongsInHead(name))
        popThrough(0);
    if (name == "body"_L1) {
        if (!m_sawBody && m_stack.empty()) {
            m_sawBody = true;
            push(name, true, &tag);
        }
        return;
    }
    collectImages(tag);
    if (m_elements >= PlainMarkup::maxElements && !skipping()) {
        m_result.cutAtElements = true;
        return;
    }

    // What a browser ends before this element begins.
    if (closesParagraph(name))
        closeParagraphInScope();
    if (name == "li"_L1 || name == "dd"_L1 || name == "dt"_L1) {
        for (qsizetype i = qsizetype(m_stack.size()) - 1; i >= 0; --i) {
            const QString &open = m_stack[i].name;
            if (open == name || (name != "li"_L1 && (open == "dd"_L1 || open == "dt"_L1))) {
                popThrough(i);
                break;
            }
            if (stopsListItem(open))
                break;
        }
    }
    if (isHeading(name) && !m_stack.empty() && isHeading(m_stack.back().name))
        pop();

    if (isTablePart(name) && name != "table"_L1) {
        const qsizetype table = nearestTable();
        if (table < 0)
            return; // outside any table, as a browser ignores it
        if (name == "tr"_L1) {
            startRow(table);
        } else if (name == "td"_L1 || name == "th"_L1) {
            startCell(tag, table);
        } else if (name == "col"_L1) {
            if (!m_stack[table].flat && m_stack[table].emitted)
                write(serialized(tag) + "</col>"_L1);
        } else {
            popUntilTop({"table"_L1}, table);
            const bool flat = m_stack[table].flat || !m_stack[table].emitted;
            push(name, !flat, &tag);
            m_stack.back().flat = flat;
        }
        return;
    }

    if (isVoid(name)) {
        if (emittedDepth() < PlainMarkup::maxDepth && !skipping()) {
            ++m_elements;
            write(serialized(tag) + (isVoidToQt(name) ? QString() : "</"_L1 + name + u'>'));
        } else if (!skipping()) {
            ++m_result.elementsDropped;
            if (name == "br"_L1 || name == "hr"_L1) {
                ++m_elements;
                write(QStringLiteral("<br>"));
            }
        }
        return;
    }

    if (name == "table"_L1) {
        const bool tooDeep = openTables() >= PlainMarkup::maxTableDepth || emittedDepth() >= PlainMarkup::maxDepth;
        if (qsizetype(m_stack.size()) >= maxOpen) {
            ++m_result.flattenedTables;
            return;
        }
        if (tooDeep && !skipping()) {
            ++m_result.flattenedTables;
            ++m_elements;
            write(QStringLiteral("<br>"));
        }
        const qsizetype outer = nearestTable();
        const int weight = outer >= 0 && m_stack[outer].emitted && !m_stack[outer].flat ? m_stack[outer].weight * 2 : 1;
        push(name, !tooDeep, &tag);
        Open &table = m_stack.back();
        table.flat = tooDeep;
        table.weight = weight;
        if (table.emitted)
            ++m_emittedTables;
        return;
    }

    const bool fits = emittedDepth() < PlainMarkup::maxDepth;
    if (!fits && !skipping())
        ++m_result.elementsDropped;
    if (fits || qsizetype(m_stack.size()) < maxOpen)
        push(name, fits, &tag);
}

void Writer::end(const QString &name)
{
    if (name == "html"_L1 || name == "body"_L1)
        return;
    if (name == "head"_L1) {
        if (!m_stack.empty() && m_stack.front().name == "head"_L1)
            popThrough(0);
        return;
    }
    if (name == "br"_L1) {
        start(Tag{name, {}});
        return;
    }
    if (isTablePart(name)) {
        const qsizetype at = find(name, name != "table"_L1 && name != "tr"_L1 && !isTableSection(name));
        // A row or a section ends within its own table only.
        if (at >= 0 && name != "table"_L1) {
            const qsizetype table = nearestTable();
            if (table > at)
                return;
        }
        if (at >= 0)
            popThrough(at);
        return;
    }
    const qsizetype at = find(name, true);
    if (at >= 0)
        popThrough(at);
}

qsizetype Writer::innermostShownTable() const
{
    if (m_emittedTables == 0)
        return -1;
    for (qsizetype i = qsizetype(m_stack.size()) - 1; i >= 0; --i) {
        if (m_stack[i].name == "table"_L1 && m_stack[i].emitted)
            return m_stack[i].flat ? -1 : i;
    }
    return -1;
}

void Writer::text(QStringView text)
{
    if (skipping() || text.isEmpty())
        return;
    if (m_text + text.size() > PlainMarkup::maxText) {
        m_result.cutAtText = true;
        // What fits, short of an entity cut in two.
        text = text.first(PlainMarkup::maxText - m_text);
        if (const qsizetype amp = text.lastIndexOf(u'&'); amp >= 0 && !text.sliced(amp).contains(u';'))
            text = text.first(amp);
    }
    if (const qsizetype table = innermostShownTable(); table >= 0) {
        const qint64 work = text.size() * qint64(m_stack[table].weight);
        if (m_tableText + work > PlainMarkup::maxTableText) {
            m_skipTable = table;
            ++m_result.rowsLeftOut; // the row under way, cut short
            return;
        }
        m_tableText += work;
    }
    m_text += text.size();
    if (!m_stack.empty() && m_stack.front().name == "head"_L1) {
        bool blank = true;
        for (QChar c : text)
            blank = blank && isSpace(c);
        if (!blank && m_stack.size() == 1)
            popThrough(0); // the body has begun
    }
    m_out += escapedText(text);
}

void Writer::collectImages(const Tag &tag)
{
    if (tag.name == "img"_L1) {
        const QString source = withEntities(tag.value("src"_L1)).trimmed();
        if (!source.isEmpty())
            m_images.insert(source);
    }
    const QString background = withEntities(tag.value("background"_L1)).trimmed();
    if (!background.isEmpty())
        m_images.insert(background);
    const QString style = withEntities(tag.value("style"_L1));
    if (!style.isEmpty())
        collectUrls(style);
}

void Writer::collectUrls(QStringView css)
{
    static const QRegularExpression url(QStringLiteral("url\\(\\s*['\"]?([^'\")]+?)['\"]?\\s*\\)"),
                                        QRegularExpression::CaseInsensitiveOption);
    for (auto match = url.globalMatch(css); match.hasNext();)
        m_images.insert(withEntities(match.next().captured(1)).trimmed());
}

} // namespace

PlainMarkup::Bounded PlainMarkup::bound(QStringView html)
{
    Writer writer(html);
    Bounded bounded = writer.run();
    return bounded;
}

namespace {

// Grouped as French is written, by a no-break space, which the page's text
// reads as a space.
struct French
{
    QString toString(qint64 number) const
    {
        return QLocale(QLocale::French, QLocale::France).toString(number).replace(QChar(0x202f), QChar::Nbsp);
    }
};

} // namespace

QString PlainMarkup::Bounded::note() const
{
    const French french;
    QStringList said;
    if (flattenedTables > 0) {
        said << (flattenedTables == 1
                     ? QStringLiteral("1 tableau imbriqué au-delà de %1 niveaux est affiché à plat")
                           .arg(maxTableDepth)
                     : QStringLiteral("%1 tableaux imbriqués au-delà de %2 niveaux sont affichés à plat")
                           .arg(french.toString(flattenedTables))
                           .arg(maxTableDepth));
    }
    if (rowsLeftOut > 0) {
        said << (rowsLeftOut == 1 ? QStringLiteral("1 ligne de tableau n'est pas affichée (tableaux trop grands)")
                                  : QStringLiteral("%1 lignes de tableau ne sont pas affichées (tableaux trop grands)")
                                        .arg(french.toString(rowsLeftOut)));
    }
    if (elementsDropped > 0) {
        said << (elementsDropped == 1
                     ? QStringLiteral("1 élément imbriqué au-delà de %1 niveaux est affiché sans sa mise en forme")
                           .arg(maxDepth)
                     : QStringLiteral("%1 éléments imbriqués au-delà de %2 niveaux sont affichés sans leur "
                                      "mise en forme")
                           .arg(french.toString(elementsDropped))
                           .arg(maxDepth));
    }
    if (stylesLeftOut > 0)
        said << QStringLiteral("des styles au-delà de %1 Kio ne sont pas appliqués").arg(maxStyleChars / 1024);
    if (cutAtElements)
        said << QStringLiteral("la fin de la page n'est pas affichée (plus de %1 éléments)")
                    .arg(french.toString(maxElements));
    else if (cutAtText)
        said << QStringLiteral("la fin de la page n'est pas affichée (plus de %1 caractères de texte)")
                    .arg(french.toString(maxText));
    if (said.isEmpty())
        return {};
    return QStringLiteral("Page simplifiée : ") + said.join(QStringLiteral(" ; ")) + u'.';
}
