import QtQuick
import QtQuick.Controls.Basic
import Hollowmere

// A text field in the launcher's dark look, its border lit while it has the focus.
TextField {
    id: field

    property color focusedBorder: Theme.accent

    color: "white"
    placeholderTextColor: Theme.faint
    // Qt 6.4 withholds the accessible name of a field marked as a password one,
    // so a masked field would be read without its purpose. The reader still
    // hears a password field from its echo mode; only that mark is kept off.
    Accessible.onPasswordEditChanged: {
        if (Accessible.passwordEdit)
            Accessible.passwordEdit = false;
    }

    background: Rectangle {
        color: Theme.field
        radius: 6
        border.width: 1
        border.color: field.activeFocus ? field.focusedBorder : Theme.fieldBorder
    }
}
