#include "plaindocument.h"

PlainDocument::PlainDocument(std::function<QVariant(const QUrl &)> images, QObject *parent)
    : QTextDocument(parent)
    , m_images(std::move(images))
{
}

QVariant PlainDocument::loadResource(int type, const QUrl &name)
{
    // Neither the base class's nor the view's: both read local files.
    if (type == ImageResource && m_images)
        return m_images(name);
    return {};
}
