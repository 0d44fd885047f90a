import QtQuick
import QtQuick.Controls.Basic
import Hollowmere

// A small "✕" that calls something off or clears it: faint, in the warning
// colour under the pointer, ringed while the keys stand on it. Its click area
// reaches 6 px beyond the mark; Tab reaches it, a click leaves the focus where
// it was. Its user names it for a screen reader.
KeyedButton {
    id: cross

    padding: 0
    focusPolicy: Qt.TabFocus

    contentItem: Text {
        text: "✕"
        color: crossArea.containsMouse ? Theme.warning : Theme.faint
        font.pixelSize: 12
    }

    FocusRing {
        radius: 4
        visible: cross.visualFocus
    }

    MouseArea {
        id: crossArea

        anchors.fill: parent
        anchors.margins: -6
        hoverEnabled: true
        onClicked: cross.clicked()
    }
}
