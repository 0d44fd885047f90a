#include "accessibleitem.h"

#include <QtQuick/private/qquickitem_p.h>
#include <QtQuick/private/qquicktext_p.h>
#include <QtQuick/private/qquicktextinput_p.h>

namespace {

// Controls, fields and texts only: other items, such as the web view of the Microsoft
// sign-in, keep the interfaces their own modules give them.
bool isStatefulItem(QObject* object)
{
    return object->inherits("QQuickControl") || qobject_cast<QQuickTextInput*>(object) ||
           qobject_cast<QQuickText*>(object);
}

QAccessibleInterface* accessibleItemFactory(const QString&, QObject* object)
{
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item || !isStatefulItem(object) || !QQuickItemPrivate::get(item)->isAccessible)
        return nullptr;
    return new AccessibleItem(item);
}

} // namespace

AccessibleItem::AccessibleItem(QQuickItem* item) : QAccessibleQuickItem(item) {}

// Qt Quick 6.4 never tells a disabled control as such, and tells every text as focusable.
QAccessible::State AccessibleItem::state() const
{
    QAccessible::State state = QAccessibleQuickItem::state();
    if (!item()->isEnabled())
        state.disabled = true;
    if (role() == QAccessible::StaticText && !item()->activeFocusOnTab())
        state.focusable = false;
    return state;
}

// Qt Quick 6.4 hands a reader a password field's own text, as its value and through its
// text interface: the reader hears the mask the field shows instead, and reads no text.
QString AccessibleItem::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Value && isMasked())
        return static_cast<QQuickTextInput*>(item())->displayText();
    return QAccessibleQuickItem::text(kind);
}

void* AccessibleItem::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface && isMasked())
        return nullptr;
    return QAccessibleQuickItem::interface_cast(type);
}

bool AccessibleItem::isMasked() const
{
    const auto* field = qobject_cast<QQuickTextInput*>(item());
    return field && field->echoMode() != QQuickTextInput::Normal;
}

// Factories installed later are asked first, so this one comes before Qt Quick's own; a
// factory installed again is kept once.
void AccessibleItem::install()
{
    QAccessible::installFactory(accessibleItemFactory);
}
