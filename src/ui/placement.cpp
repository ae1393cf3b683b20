#include "placement.h"

namespace Placement {

QPoint bottomRightCorner(const QRect &workArea, const QSize &content)
{
    // 64-bit so that no work area, however placed, overflows the sums.
    const qint64 top = qint64(workArea.top()) + workArea.height() - content.height();
    const qint64 left = qint64(workArea.left()) + workArea.width() - content.width();
    return QPoint(int(left), int(top));
}

} // namespace Placement
