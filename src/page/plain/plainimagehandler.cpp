#include "plainimagehandler.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtGui/QTextDocument>
#include <QtGui/QTextFormat>

namespace {

QImage imageOf(QTextDocument *document, const QTextImageFormat &format)
{
    const QVariant found = document->resource(QTextDocument::ImageResource, QUrl(format.name()));
    if (found.userType() == QMetaType::QImage)
        return found.value<QImage>();
    if (found.userType() == QMetaType::QPixmap)
        return found.value<QPixmap>().toImage();
    return {}; // bytes are never decoded here: the page decodes what it fetched
}

} // namespace

PlainImageHandler::PlainImageHandler(QObject *parent)
    : QObject(parent)
{
}

QSizeF PlainImageHandler::intrinsicSize(QTextDocument *document, int, const QTextFormat &format)
{
    const QTextImageFormat image = format.toImageFormat();
    const bool hasWidth = image.hasProperty(QTextFormat::ImageWidth);
    const bool hasHeight = image.hasProperty(QTextFormat::ImageHeight);
    QSizeF size(image.width(), image.height());
    if (hasWidth && hasHeight)
        return size;
    // As Qt's own handler: the size the page gives, the other side in proportion.
    const QSizeF natural = imageOf(document, image).deviceIndependentSize();
    if (natural.isEmpty())
        return {hasWidth ? size.width() : 0, hasHeight ? size.height() : 0};
    if (!hasWidth && !hasHeight)
        return natural;
    if (hasWidth)
        return {size.width(), size.width() * natural.height() / natural.width()};
    return {size.height() * natural.width() / natural.height(), size.height()};
}

void PlainImageHandler::drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int,
                                   const QTextFormat &format)
{
    const QImage image = imageOf(document, format.toImageFormat());
    if (!image.isNull())
        painter->drawImage(rect, image);
}
