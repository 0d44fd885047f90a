#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class JavaProbe;

// Chooses a Java executable the way JavaLocator::select does, but runs each version probe
// as a JavaProbe: a Java that never answers holds up the choice, never the window. The
// answer comes as finished, always after start returned; deleting the selection abandons
// it, and a probe still running is killed and left to end on its own.
class JavaSelection : public QObject {
    Q_OBJECT

public:
    explicit JavaSelection(QObject* parent = nullptr);
    ~JavaSelection() override;

    void start(const QString& root, int requiredMajor, const QString& preferredPath);

signals:
    // An empty javaPath comes with the translated reason no Java fits.
    void finished(const QString& javaPath, const QString& error);

private:
    void next();
    void endProbe(int major);

    QString m_root;
    int m_requiredMajor = 0;
    QString m_preferredPath;
    JavaProbe* m_probe = nullptr;
    QString m_probedPath;
};
