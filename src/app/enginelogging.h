#pragma once

#include <QtCore/QByteArray>

// What the web engine writes to the terminal. Left alone it dumps its GL and
// context set-up on every start and Chromium's own INFO/WARNING/ERROR lines
// (handshakes it retries, certificates it then accepts), which drown the
// program's French lines. Both stay on for a user who asks for them.
namespace EngineLogging {

// Qt's rule that silences the context dump.
inline constexpr char contextRule[] = "qt.webenginecontext.info=false";
// The minimum level Chromium logs: FATAL only.
inline constexpr char quietSwitch[] = "--log-level=3";

// Whether Chromium's flags already say how it should log.
bool hasLoggingSwitch(const QByteArray &chromiumFlags);
// The flags to give Chromium: the user's own, and the quiet level unless
// they choose one.
QByteArray chromiumFlags(const QByteArray &userFlags);
// Before the web engine starts: the dump off unless QT_LOGGING_RULES is set,
// Chromium quiet unless QTWEBENGINE_CHROMIUM_FLAGS has a logging switch
// (on Linux and macOS: a Windows program has no terminal to keep quiet).
void quietUnlessAsked();
// Where Vantorel draws the page in software: drops Qt's and the engine's
// notices that there is no OpenGL, the intended state, and passes every
// other message on. Once is enough; later calls do nothing.
void quietAboutNoOpenGl();

} // namespace EngineLogging
