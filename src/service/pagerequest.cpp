#include "pagerequest.h"

#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

namespace {

constexpr auto pageAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 0x7a1);

} // namespace

void PageRequest::mark(QNetworkRequest &request)
{
    request.setAttribute(pageAttribute, true);
}

bool PageRequest::isPage(const QNetworkReply &reply)
{
    return reply.request().attribute(pageAttribute).toBool();
}
