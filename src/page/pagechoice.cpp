#include "pagechoice.h"

#include "pagemodule.h"
#include "page/plain/plainengine.h"

#include <QtGui/QOpenGLContext>

namespace {

bool setAside = false;
PageEngine *standIn = nullptr;

} // namespace

PageEngine *PageChoice::engine(QNetworkAccessManager *http, std::unique_ptr<PageEngine> &kept)
{
    if (!setAside) {
        if (PageEngine *module = standIn ? standIn : PageModule::engine())
            return module;
    }
    kept = std::make_unique<PlainEngine>(
        http, setAside ? QStringLiteral("le module de page est mis de côté") : PageModule::failure());
    return kept.get();
}

std::unique_ptr<PageEngine> PageChoice::plainInstead(QNetworkAccessManager *http, const QString &why)
{
    // Its start is over: it gave up, it did not die, and the next start
    // tries it again.
    PageModule::endingCleanly();
    return std::make_unique<PlainEngine>(http, why);
}

void PageChoice::setModuleSetAside(bool value)
{
    setAside = value;
}

void PageChoice::setModuleStandIn(PageEngine *engine)
{
    standIn = engine;
}

bool PageChoice::isModuleSetAside()
{
    return setAside;
}

bool PageChoice::moduleDrawsThroughOpenGl()
{
#ifdef VANTOREL_PAGE_ENGINE_QT_WEBENGINE
    if (isModuleSetAside())
        return false;
    const QOpenGLContext *shared = QOpenGLContext::globalShareContext();
    return shared && shared->isValid();
#else
    return false;
#endif
}
