#pragma once

class QNetworkReply;
class QNetworkRequest;

// The plain page asks the service through the app list's own network access
// manager. Its requests carry this mark, so that what watches the manager for
// the list (its sign-in questions) leaves them to the page.
namespace PageRequest {

void mark(QNetworkRequest &request);
bool isPage(const QNetworkReply &reply);

} // namespace PageRequest
