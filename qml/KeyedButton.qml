import QtQuick
import QtQuick.Controls.Basic

// A button that Return and Enter press as Space does, for the player who
// goes by the keyboard alone. The keys never stay where they cannot be seen:
// a button they reached that is given its focus back (enabled again, its window
// or popup active again) shows it again, and one disabled or hidden under them
// hands them, shown, to its keysHeir where it names one.
AbstractButton {
    // Where the keys go when this button is disabled or hidden while it holds
    // them; without one a disabled button keeps them until it is enabled again.
    property Item keysHeir: null
    // The keys brought the focus here, and it has not gone elsewhere since.
    property bool byKeys: false

    // Takes the keys, shown; while disabled, as soon as it is enabled again.
    function takeKeys() {
        byKeys = true;
        forceActiveFocus(Qt.TabFocusReason);
    }

    // Whether the focus fell back to this button's own scope, as it does when
    // the button is disabled, rather than going to another control.
    function lostToItsScope() {
        const holder = Window.activeFocusItem;
        for (let item = parent; item !== null; item = item.parent) {
            if (item === holder)
                return true;
        }
        return false;
    }

    // A hidden button still holds the keys, unseen; a disabled one has just
    // lost them to its scope.
    function handOverKeys() {
        if (keysHeir !== null && byKeys && focus && (activeFocus || lostToItsScope()))
            keysHeir.takeKeys ? keysHeir.takeKeys() : keysHeir.forceActiveFocus(Qt.TabFocusReason);
    }

    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    onVisualFocusChanged: byKeys = byKeys || visualFocus
    onFocusChanged: byKeys = byKeys && focus
    onActiveFocusChanged: {
        if (!activeFocus || !byKeys || visualFocus)
            return;
        if (focusReason === Qt.MouseFocusReason)
            byKeys = false;
        else
            focusReason = Qt.TabFocusReason;
    }
    onEnabledChanged: {
        if (!enabled)
            handOverKeys();
    }
    onVisibleChanged: {
        if (!visible)
            handOverKeys();
    }
}
