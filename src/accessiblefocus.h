#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

// Tells a screen reader where the keys act while the keyboard focus itself
// stays on the control that walks them: the lit row of a list, the icon lit on
// that row. Qt tells a reader only of real focus changes; an item merely
// marked focused reaches no reader.
class AccessibleFocus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The reader moves to item and reads its name and role once the current
    // key has been handled: a key that lights parts in turn on its way tells
    // only where it ends. Nothing happens while no reader listens.
    Q_INVOKABLE void tell(QObject* item);

private:
    void tellPending();

    QPointer<QObject> m_pending;
    bool m_queued = false;
};
