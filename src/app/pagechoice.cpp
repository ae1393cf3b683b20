#include "pagechoice.h"

#include "app/pagemodule.h"
#include "page/plain/plainengine.h"

namespace {

bool setAside = false;

} // namespace

PageEngine *PageChoice::engine(QNetworkAccessManager *http, std::unique_ptr<PageEngine> &kept)
{
    if (!setAside) {
        if (PageEngine *module = PageModule::engine())
            return module;
    }
    kept = std::make_unique<PlainEngine>(
        http, setAside ? QStringLiteral("le module de page est mis de côté") : PageModule::failure());
    return kept.get();
}

void PageChoice::setModuleSetAside(bool value)
{
    setAside = value;
}

bool PageChoice::isModuleSetAside()
{
    return setAside;
}
