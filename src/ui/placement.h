#pragma once

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QSize>

namespace Placement {

// Top-left corner, on the screen, of a content area of the given size whose
// bottom-right corner meets that of the work area.
QPoint bottomRightCorner(const QRect &workArea, const QSize &content);

} // namespace Placement
