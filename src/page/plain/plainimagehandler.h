#pragma once

#include <QtCore/QObject>
#include <QtGui/QTextObjectInterface>

// Draws the page's images from the document's resources alone. Qt's own
// handler, where the document has no image of a name, loads that name as a
// file (an absolute path, or a relative one from the working folder) and
// looks for its @2x sibling on disk: a page could show any picture of the
// user's. An image not there takes the room the page gives it, or none.
class PlainImageHandler : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    explicit PlainImageHandler(QObject *parent);

    QSizeF intrinsicSize(QTextDocument *document, int position, const QTextFormat &format) override;
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int position,
                    const QTextFormat &format) override;
};
