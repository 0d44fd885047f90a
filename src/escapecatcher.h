#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

// Takes Escape in a window before its focused item sees it, while enabled. An
// embedded browser keeps every key it is given to itself, Escape included, so a
// window around it would otherwise never hear the key that leaves it.
class EscapeCatcher : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QWindow* window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)

public:
    using QObject::QObject;

    QWindow* window() const { return m_window; }
    void setWindow(QWindow* window);
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

signals:
    void windowChanged();
    void enabledChanged();
    void escapePressed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWindow> m_window;
    bool m_enabled = true;
};
