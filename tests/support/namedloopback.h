#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// A host name for the tests' loopback servers that does not look like a loopback one, so
// that the system's proxy rules apply to it as to any server's (they never send a loopback
// address or "localhost" through a proxy). The test certificate names it. It resolves only
// in a test run again through runCurrentTest(): there /etc/hosts, in a mount namespace of
// the run's own, maps it to 127.0.0.1, so no lookup of it ever leaves the machine.
namespace NamedLoopback {

inline constexpr char kHostName[] = "files.hollowmere.test";

// "https://files.hollowmere.test:<port>"
QString origin(quint16 port);

// This process is such a run: the name resolves to 127.0.0.1.
bool isMappedHere();

// Whether a mount namespace can be made here (tests run as root).
bool canMap();

// Runs the test function in progress, with its data row, again in a child process of this
// test executable where the name resolves. True when it passed; `output` gets what it
// printed.
bool runCurrentTest(QByteArray* output);

// The proxy variables of this process's environment as a test sets them: every one is
// cleared, those given are set, and every one is cleared again when this goes. A value's
// "{PORT}" stands for `port`; an empty value leaves its variable unset.
class ProxyVariables {
public:
    ProxyVariables(quint16 port, const QList<QPair<const char*, QByteArray>>& values);
    ~ProxyVariables();
    ProxyVariables(const ProxyVariables&) = delete;
    ProxyVariables& operator=(const ProxyVariables&) = delete;
};

} // namespace NamedLoopback

// Goes on with the test function only in the child process where the name resolves (see
// NamedLoopback::runCurrentTest): elsewhere the child's outcome is the test's.
#define HM_RUN_WHERE_NAMED_LOOPBACK_RESOLVES()                                                     \
    do {                                                                                           \
        if (!NamedLoopback::isMappedHere()) {                                                      \
            if (!NamedLoopback::canMap())                                                          \
                QSKIP("No mount namespace can be made here for a host name of the test's own");    \
            QByteArray output;                                                                     \
            QVERIFY2(NamedLoopback::runCurrentTest(&output), output.constData());                  \
            return;                                                                                \
        }                                                                                          \
    } while (false)
