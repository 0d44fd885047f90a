#pragma once

#include <QtQuick/private/qaccessiblequickitem_p.h>

// What a screen reader is told of a control or a text of the interface, as Qt Quick tells
// it, with two states put right: a disabled control reads as disabled, and a text that the
// keys never reach reads as not focusable; and a password field tells only its mask, never
// the stored password. Installed once before the interface is loaded.
class AccessibleItem : public QAccessibleQuickItem {
public:
    explicit AccessibleItem(QQuickItem* item);

    QAccessible::State state() const override;
    QString text(QAccessible::Text kind) const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    static void install();

private:
    bool isMasked() const;
};
