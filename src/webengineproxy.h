#pragma once

class QUrl;

// The way the embedded web engine's pages go. The engine reads the system's proxy settings
// its own way, not as the launcher's own requests follow them: it takes "http_proxy" for
// http addresses alone, where Qt takes it for https ones too when "https_proxy" is not set,
// and it reads a bare domain in "no_proxy" as one for every name below it, where Qt takes
// it as that name alone. The engine is told on its command line instead, which it reads
// once, as it starts.
namespace WebEngineProxy {

// Makes the engine's pages go the way the launcher's own request to `page` goes: through
// the proxy that request takes, or straight to their servers where it goes straight to its
// own. Called once, before anything of the web engine is made; the rest of the launcher
// keeps following the system's rules. The engine's switches given in the environment
// (QTWEBENGINE_CHROMIUM_FLAGS) are kept; where they name a way of their own for the pages,
// it stands.
void followTheLaunchersRequestTo(const QUrl& page);

} // namespace WebEngineProxy
