/*
 * Sends one accessibility Focus event per burst of tell() calls, naming the last item passed.
 */
#include "accessiblefocus.h"

#include <QAccessible>

#include <utility>

void AccessibleFocus::tell(QObject* item)
{
    m_pending = item;
    // A delivery already queued reads m_pending when it runs, so a later call only replaces the
    // item.
    if (m_queued)
        return;
    m_queued = true;
    QMetaObject::invokeMethod(this, &AccessibleFocus::tellPending, Qt::QueuedConnection);
}

void AccessibleFocus::tellPending()
{
    m_queued = false;
    QObject* item = std::exchange(m_pending, nullptr);
    if (item == nullptr || !QAccessible::isActive())
        return;
    QAccessibleEvent event(item, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}
