#include "webview2sdk.h"

namespace WebView2 {

QString taken(LPWSTR text)
{
    if (!text)
        return QString();
    const QString result = QString::fromWCharArray(text);
    CoTaskMemFree(text);
    return result;
}

QString failure(HRESULT result)
{
    if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        return QStringLiteral("Microsoft Edge WebView2 n'est pas installé sur cet ordinateur");
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, DWORD(result), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString words = length ? QString::fromWCharArray(text, int(length)).trimmed() : QString();
    LocalFree(text);
    const QString code = QStringLiteral("0x%1").arg(quint32(result), 8, 16, QLatin1Char('0'));
    return words.isEmpty()
        ? QStringLiteral("Microsoft Edge WebView2 n'a pas pu démarrer (erreur %1)").arg(code)
        : QStringLiteral("Microsoft Edge WebView2 n'a pas pu démarrer (erreur %1 : %2)").arg(code, words);
}

} // namespace WebView2
