/*
 * Watches one window's events and, while enabled, turns each Escape key press into escapePressed
 * and swallows it; setWindow moves the event filter from the old window to the new one.
 */
#include "escapecatcher.h"

#include <QKeyEvent>

void EscapeCatcher::setWindow(QWindow* window)
{
    if (window == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
    emit windowChanged();
}

void EscapeCatcher::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    emit enabledChanged();
}

bool EscapeCatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_enabled || event->type() != QEvent::KeyPress ||
        static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
        return QObject::eventFilter(watched, event);
    emit escapePressed();
    // Returning true keeps the key from reaching the window's focused item.
    return true;
}
