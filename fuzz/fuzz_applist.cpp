// Arbitrary replies through the tag extractor, the app-list parse and the
// choice of the selected row, checking what must hold whatever the service
// (or anything posing as it) sends back. The reply reaches the window through
// QString::fromUtf8, so that is how the bytes are read here too.

#include "appid.h"
#include "applist.h"
#include "tagextractor.h"

#include <QtCore/QList>
#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

// Trap where the broken rule is, so that the crash report names it.
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            std::fprintf(stderr, "broken: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            __builtin_trap();                                                        \
        }                                                                            \
    } while (0)

namespace {

// The reply as a plain reader sees it: UTF-16 searched with Qt's own indexOf,
// plus the map from code-point positions to UTF-16 offsets. A route to the
// extractor's answers that shares none of its code-point arithmetic.
struct Text
{
    QString s;
    std::vector<qsizetype> u16At; // code point i starts at u16At[i]; the last is s.size()

    explicit Text(const QString &text) : s(text)
    {
        for (qsizetype i = 0; i < s.size();) {
            u16At.push_back(i);
            const bool pair = s.at(i).isHighSurrogate() && i + 1 < s.size()
                              && s.at(i + 1).isLowSurrogate();
            i += pair ? 2 : 1;
        }
        u16At.push_back(s.size());
    }

    qint64 codePoints() const { return qint64(u16At.size()) - 1; }

    qint64 codePointAt(qsizetype u16) const
    {
        const auto it = std::lower_bound(u16At.cbegin(), u16At.cend(), u16);
        CHECK(it != u16At.cend() && *it == u16); // a match never starts inside a pair
        return qint64(it - u16At.cbegin());
    }
};

struct Found
{
    QString text;
    qint64 pos;
};

QString opening(const QString &tag) { return u'<' + tag + u'>'; }
QString closing(const QString &tag) { return QStringLiteral("</") + tag + u'>'; }

Found referenceParseXml(const QString &tag, const Text &t, qint64 pos)
{
    const qint64 from = pos < 1 ? 0 : pos - 1;
    if (from > t.codePoints())
        return {QString(), 1};
    const QString open = opening(tag);
    const qsizetype open16 = t.s.indexOf(open, t.u16At[size_t(from)]);
    const qsizetype close16 = t.s.indexOf(closing(tag), t.u16At[size_t(from)]);
    Found r{QString(), close16 < 0 ? 1 : t.codePointAt(close16) + 2};
    if (open16 >= 0) {
        const qsizetype content16 = open16 + open.size();
        if (close16 > content16)
            r.text = t.s.mid(content16, close16 - content16);
    }
    return r;
}

QList<AppEntry> referenceParse(const QString &reply)
{
    const Text t(reply);
    QList<AppEntry> entries;
    qint64 pos = 0;
    for (;;) {
        const Found app = referenceParseXml(QStringLiteral("app"), t, pos);
        CHECK(app.pos > pos || app.text.isEmpty()); // each entry moves the walk on
        pos = app.pos;
        if (app.text.isEmpty())
            break;
        const Text entry(app.text);
        entries.append({referenceParseXml(QStringLiteral("nom"), entry, 0).text,
                        referenceParseXml(QStringLiteral("id"), entry, 0).text});
    }
    return entries;
}

bool equals(std::u32string_view a, const QString &b)
{
    return TagExtractor::fromCodePoints(a) == b;
}

// One call from one start, checked against the reference and against where the
// tags actually are; returns the new position. The QString overload converts
// the whole text per call, so the walk leaves it out to keep runs fast.
qint64 checkOneCall(const QString &tag, const Text &t, const std::u32string &cps, qint64 start,
                    bool withQString = true)
{
    const std::u32string tag32 = TagExtractor::toCodePoints(tag);
    qint64 pos32 = start;
    const std::u32string_view got = TagExtractor::parseXml(tag32, cps, pos32);
    const Found want = referenceParseXml(tag, t, start);
    CHECK(equals(got, want.text));
    CHECK(pos32 == want.pos);
    if (withQString) {
        qint64 pos16 = start;
        CHECK(TagExtractor::parseXml(tag, t.s, pos16) == want.text);
        CHECK(pos16 == want.pos);
    }

    const std::u32string open = TagExtractor::toCodePoints(opening(tag));
    const std::u32string close = TagExtractor::toCodePoints(closing(tag));
    const qint64 from = start < 1 ? 0 : start - 1;
    CHECK(pos32 >= 1 && pos32 <= qint64(cps.size()) + 1);
    if (pos32 != 1) {
        // pos is one past the "<" of the first closing tag at or after the start
        const size_t closeAt = size_t(pos32 - 2);
        CHECK(qint64(closeAt) >= from);
        CHECK(std::u32string_view(cps).substr(closeAt, close.size()) == close);
        CHECK(std::u32string_view(cps).substr(size_t(from), closeAt - size_t(from)).find(close)
              == std::u32string_view::npos);
    }
    if (!got.empty()) {
        // a view into the reply itself, framed by the two tags
        CHECK(got.data() >= cps.data() && got.data() + got.size() <= cps.data() + cps.size());
        const size_t begin = size_t(got.data() - cps.data());
        CHECK(begin >= open.size() && qint64(begin - open.size()) >= from);
        CHECK(std::u32string_view(cps).substr(begin - open.size(), open.size()) == open);
        CHECK(qint64(begin + got.size()) == pos32 - 2);
    }
    return pos32;
}

void checkTag(const QString &tag, const Text &t, const std::u32string &cps)
{
    const std::u32string tag32 = TagExtractor::toCodePoints(tag);
    const Found first = referenceParseXml(tag, t, 0);
    CHECK(equals(TagExtractor::parseXML(tag32, cps), first.text));
    CHECK(TagExtractor::parseXML(tag, t.s) == first.text);

    const qint64 n = qint64(cps.size());
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    for (const qint64 start : {min, qint64(-1), qint64(0), qint64(1), qint64(2), n / 2, n, n + 1,
                               n + 2, max})
        checkOneCall(tag, t, cps, start);

    // Walk the reply the way a caller does, on through empty elements, until no
    // closing tag is left; each step must move forward.
    qint64 pos = 0;
    for (int step = 0; step < 256; ++step) {
        const qint64 before = pos;
        pos = checkOneCall(tag, t, cps, pos, false);
        if (pos == 1)
            break;
        CHECK(pos > before && pos >= 2);
    }
}

void checkSelectedRow(const QList<AppEntry> &entries, const QString &idText)
{
    const qsizetype row = AppList::selectedRow(entries, idText);
    CHECK(row >= -1 && row < entries.size());
    if (row >= 0)
        CHECK(entries.at(row).idText == idText);
    for (qsizetype later = row + 1; later < entries.size(); ++later)
        CHECK(entries.at(later).idText != idText);
}

void checkParse(const QString &reply)
{
    const QList<AppEntry> entries = AppList::parse(reply);
    CHECK(entries == referenceParse(reply));
    CHECK(entries.size() <= reply.count(QStringLiteral("<app>")));
    CHECK(entries.size() <= reply.count(QStringLiteral("</app>")));
    for (const AppEntry &e : entries) {
        CHECK(reply.contains(e.name));
        CHECK(reply.contains(e.idText));
        CHECK(!e.name.contains(QStringLiteral("</nom>")));
        CHECK(!e.idText.contains(QStringLiteral("</id>")));
    }

    // An id as the window keeps it: read from a cell, written back as text.
    static const QRegularExpression canonical(QStringLiteral("^(0|-?[1-9][0-9]{0,15})$"));
    constexpr qint64 exact = qint64(1) << 53; // every integer up to here survives a double
    checkSelectedRow(entries, QString());
    checkSelectedRow(entries, QStringLiteral("\u00e9 absent"));
    for (const AppEntry &e : entries) {
        checkSelectedRow(entries, e.idText);
        const qint64 id = AppId::fromText(e.idText);
        const QString written = AppId::toText(id);
        checkSelectedRow(entries, written);
        if (id >= -exact && id <= exact)
            CHECK(AppId::fromText(written) == id);
        if (canonical.match(e.idText).hasMatch() && id >= -exact && id <= exact) {
            CHECK(written == e.idText);
            CHECK(AppList::selectedRow(entries, written) >= 0);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString reply = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const Text text(reply);
    const std::u32string cps = TagExtractor::toCodePoints(reply);
    CHECK(qint64(cps.size()) == text.codePoints());
    CHECK(TagExtractor::fromCodePoints(cps) == reply);

    QStringList tags{QStringLiteral("app"), QStringLiteral("nom"), QStringLiteral("id"),
                     QStringLiteral("apps"), QStringLiteral("a"), QStringLiteral("/app"),
                     QStringLiteral("app>"), QStringLiteral("<app"), QStringLiteral("")};
    // and one the input chooses: whatever sits between its first "<" and the next ">"
    const qsizetype lt = reply.indexOf(u'<');
    if (lt >= 0) {
        const qsizetype gt = reply.indexOf(u'>', lt + 1);
        if (gt > lt && gt - lt <= 33)
            tags.append(reply.mid(lt + 1, gt - lt - 1));
    }
    for (const QString &tag : tags)
        checkTag(tag, text, cps);

    checkParse(reply);
    return 0;
}
