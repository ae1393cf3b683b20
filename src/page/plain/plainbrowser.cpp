#include "plainbrowser.h"

#include "plaindocument.h"
#include "plainimagehandler.h"

#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QTextDocument>
#include <QtWidgets/QLabel>

PlainBrowser::PlainBrowser(const QString &line, std::function<QVariant(const QUrl &)> images, QWidget *parent)
    : QTextBrowser(parent)
    , m_line(new QLabel(this))
    , m_lineText(line)
{
    setDocument(new PlainDocument(std::move(images), this));
    // In place of Qt's, which reads files.
    document()->documentLayout()->registerHandler(QTextFormat::ImageObject, new PlainImageHandler(this));
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    document()->setDocumentMargin(0);

    m_line->setObjectName(QStringLiteral("PlainPageLine"));
    m_line->setTextFormat(Qt::PlainText);
    m_line->setFocusPolicy(Qt::NoFocus);
    m_line->setAutoFillBackground(true);
    m_line->setContentsMargins(3, 0, 3, 0);
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    m_line->setFont(small);
    QPalette colours = m_line->palette();
    colours.setColor(QPalette::Window, QColor(0xee, 0xee, 0xee));
    colours.setColor(QPalette::WindowText, QColor(0x44, 0x44, 0x44));
    m_line->setPalette(colours);
    m_line->setToolTip(line);
    // Read whole, though it is shown cut to the page's width.
    m_line->setAccessibleName(line);
    // Below the page's text, never over it: the viewport ends above the line.
    setViewportMargins(0, 0, 0, lineHeight());
    // A screen reader hears it with the page, whose children it does not read.
    setAccessibleDescription(line);
    placeLine();
}

QVariant PlainBrowser::loadResource(int type, const QUrl &name)
{
    // Never QTextBrowser's own, which reads local files: the document's.
    return document()->resource(type, name);
}

void PlainBrowser::resizeEvent(QResizeEvent *event)
{
    QTextBrowser::resizeEvent(event);
    placeLine();
}

int PlainBrowser::lineHeight() const
{
    return m_line->fontMetrics().height() + 2;
}

void PlainBrowser::placeLine()
{
    const int height = lineHeight();
    m_line->setGeometry(0, this->height() - height, width(), height);
    const int room = width() - m_line->contentsMargins().left() - m_line->contentsMargins().right();
    m_line->setText(m_line->fontMetrics().elidedText(m_lineText, Qt::ElideRight, room));
}
