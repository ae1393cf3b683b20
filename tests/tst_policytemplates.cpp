#include "unittest.h"

#include "settings/serviceaddress.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QXmlStreamReader>

namespace {

struct Element
{
    // The local name, without a namespace prefix.
    QString name;
    QXmlStreamAttributes attributes;
    // Only the characters directly inside this element; those of its children are kept with the
    // children.
    QString text;
};

// Every element of a file, in document order; error set when the file is
// not well-formed XML.
struct Document
{
    QList<Element> elements;
    QString error;

    // Finds elements at any depth and returns copies in document order, or an empty list when
    // there are none.
    QList<Element> named(const QString &name) const
    {
        QList<Element> found;
        for (const Element &element : elements) {
            if (element.name == name)
                found << element;
        }
        return found;
    }
};

Document read(const QString &path)
{
    Document document;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        document.error = file.errorString();
        return document;
    }
    QXmlStreamReader xml(&file);
    // The elements still open, innermost last, as positions in document.elements. Pointers would
    // not do, since the list may move its contents as it grows.
    QList<qsizetype> open;
    // atEnd() is also true after a parse error, so a malformed file ends the loop instead of
    // holding it.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            // Must come before the append: the size at this moment is the position the new element
            // is about to take.
            open << document.elements.size();
            document.elements << Element{xml.name().toString(), xml.attributes(), {}};
        } else if (xml.isCharacters() && !open.isEmpty()) {
            // Goes to the innermost open element, so "<a>x<b>y</b>z</a>" gives "xz" for a and "y"
            // for b. Text is appended because it can arrive in several parts.
            document.elements[open.last()].text += xml.text();
        } else if (xml.isEndElement()) {
            open.removeLast();
        }
    }
    // Elements read before the error stay in the list, so a filled list does not mean that the
    // file was read to its end.
    if (xml.hasError())
        document.error = QStringLiteral("%1 at line %2").arg(xml.errorString()).arg(xml.lineNumber());
    return document;
}

// A missing attribute and an empty one both give an empty string; the tests use this to check that
// an attribute is not set.
QString attribute(const Element &element, const char *name)
{
    return element.attributes.value(QLatin1String(name)).toString();
}

const QString policyDir = QStringLiteral(VANTOREL_POLICY_DIR);

} // namespace

class tst_PolicyTemplates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wellFormed_data();
    void wellFormed();
    void writesWhatTheProgramReads();
    void languagesDefineEveryText_data();
    void languagesDefineEveryText();
};

void tst_PolicyTemplates::wellFormed_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("Vantorel.admx") << policyDir + QStringLiteral("/Vantorel.admx");
    QTest::newRow("en-US/Vantorel.adml") << policyDir + QStringLiteral("/en-US/Vantorel.adml");
    QTest::newRow("fr-FR/Vantorel.adml") << policyDir + QStringLiteral("/fr-FR/Vantorel.adml");
}

void tst_PolicyTemplates::wellFormed()
{
    QFETCH(QString, path);
    const Document document = read(path);
    // Also fails for a file that could not be opened, as read() reports that in the same field.
    QVERIFY2(document.error.isEmpty(), qPrintable(document.error));
    QVERIFY(!document.elements.isEmpty());
}

void tst_PolicyTemplates::writesWhatTheProgramReads()
{
    // The key and value the template writes are those Vantorel reads, for
    // the computer and for the user alike (class Both: HKEY_LOCAL_MACHINE and
    // HKEY_CURRENT_USER, the two hives the program tries in turn).
    const Document admx = read(policyDir + QStringLiteral("/Vantorel.admx"));
    QVERIFY2(admx.error.isEmpty(), qPrintable(admx.error));
    QCOMPARE(QString::fromLatin1(ServiceAddress::machineHive), QStringLiteral("HKEY_LOCAL_MACHINE"));
    QCOMPARE(QString::fromLatin1(ServiceAddress::userHive), QStringLiteral("HKEY_CURRENT_USER"));

    const QList<Element> policies = admx.named(QStringLiteral("policy"));
    const QList<Element> texts = admx.named(QStringLiteral("text"));
    // The counts come before first(), which must not be called on an empty list.
    QCOMPARE(policies.size(), 1);
    QCOMPARE(texts.size(), 1);
    const Element &policy = policies.first();
    // Registry keys ignore case, so the comparison does too. The value's name further down is
    // compared exactly.
    QCOMPARE(attribute(policy, "key").compare(QString::fromLatin1(ServiceAddress::policyKey), Qt::CaseInsensitive), 0);
    QCOMPARE(attribute(policy, "class"), QStringLiteral("Both"));
    // A value of the policy's own, with no key of its own that would move it.
    QCOMPARE(attribute(texts.first(), "valueName"), QString::fromLatin1(ServiceAddress::valueName));
    QVERIFY(attribute(texts.first(), "key").isEmpty());
    QCOMPARE(attribute(texts.first(), "required"), QStringLiteral("true"));
    // A text element writes REG_SZ unless told to expand.
    QVERIFY(attribute(texts.first(), "expandable").isEmpty());
}

void tst_PolicyTemplates::languagesDefineEveryText_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en-US") << QStringLiteral("en-US");
    QTest::newRow("fr-FR") << QStringLiteral("fr-FR");
}

void tst_PolicyTemplates::languagesDefineEveryText()
{
    // Group Policy editors refuse a template whose language file lacks a
    // text or a presentation it names.
    QFETCH(QString, language);
    const Document admx = read(policyDir + QStringLiteral("/Vantorel.admx"));
    const Document adml = read(policyDir + u'/' + language + QStringLiteral("/Vantorel.adml"));
    QVERIFY2(adml.error.isEmpty(), qPrintable(adml.error));

    QSet<QString> strings;
    for (const Element &string : adml.named(QStringLiteral("string"))) {
        // An id with blank text counts as undefined: trimming leaves nothing of a text made of
        // spaces.
        QVERIFY2(!attribute(string, "id").isEmpty() && !string.text.trimmed().isEmpty(),
                 qPrintable(attribute(string, "id")));
        strings << attribute(string, "id");
    }
    // "$(string.Title)" yields "string" and "Title". The anchors demand that the whole attribute
    // be one reference, so a text that merely contains one is passed over.
    static const QRegularExpression reference(QStringLiteral("^\\$\\((string|presentation)\\.([^)]+)\\)$"));
    QSet<QString> presentationsNamed;
    int references = 0;
    // Goes through all attributes of all elements, so a reference added anywhere in the template
    // is checked without a change here.
    for (const Element &element : admx.elements) {
        for (const QXmlStreamAttribute &value : element.attributes) {
            const QRegularExpressionMatch match = reference.match(value.value());
            if (!match.hasMatch())
                continue;
            ++references;
            if (match.captured(1) == QLatin1String("string"))
                QVERIFY2(strings.contains(match.captured(2)), qPrintable(match.captured(2)));
            else
                presentationsNamed << match.captured(2);
        }
    }
    // Keeps the test from passing on nothing: if the pattern matched no attribute, the loop above
    // would check no text at all.
    QVERIFY(references >= 4);

    // value(0) gives an empty Element if there is no text element, where first() would be invalid.
    const QString textId = attribute(admx.named(QStringLiteral("text")).value(0), "id");
    for (const QString &name : std::as_const(presentationsNamed)) {
        bool found = false;
        for (const Element &presentation : adml.named(QStringLiteral("presentation")))
            found = found || attribute(presentation, "id") == name;
        QVERIFY2(found, qPrintable(name));
    }
    const QList<Element> boxes = adml.named(QStringLiteral("textBox"));
    QCOMPARE(boxes.size(), 1);
    // The editor ties the input box to the policy's text element by this id; if they differed, the
    // box would belong to no value.
    QCOMPARE(attribute(boxes.first(), "refId"), textId);
}

VANTOREL_UNIT_TEST_MAIN(tst_PolicyTemplates)
#include "tst_policytemplates.moc"
