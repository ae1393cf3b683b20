// The module's way in: the program finds these functions by name.

#include "webview2engine.h"

namespace {

QByteArray &refusalText()
{
    static QByteArray text;
    return text;
}

} // namespace

extern "C" Q_DECL_EXPORT int vantorelPageInterfaceVersion()
{
    return PageEngine::interfaceVersion;
}

extern "C" Q_DECL_EXPORT PageEngine *vantorelPageEngine(const QString &profileFolder)
{
    // One per process, never deleted: its environment is released at the
    // session's end, while COM is still up, and nothing of it may run after.
    static WebView2Engine *engine = nullptr;
    if (!engine) {
        // Refused at once when the loader finds no runtime: the program
        // shows its plain page, with the reason.
        const QString refusal = WebView2Engine::refusal();
        refusalText() = refusal.toUtf8();
        if (!refusal.isEmpty())
            return nullptr;
        engine = new WebView2Engine(profileFolder);
    }
    return engine;
}

extern "C" Q_DECL_EXPORT const char *vantorelPageEngineRefusal()
{
    return refusalText().constData();
}
