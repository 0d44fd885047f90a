import QtQuick
import QtQuick.Controls.Basic

// A button that Return and Enter press as Space does, for the player who
// goes by the keyboard alone.
AbstractButton {
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
}
