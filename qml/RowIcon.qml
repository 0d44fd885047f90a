import QtQuick
import Hollowmere

// A 16 px icon that acts on a list row, such as edit or remove; its click area
// reaches 6 px beyond it. Where the keys stand on it, it is drawn as under the
// pointer and ringed in the colour that shows on an accent row.
Image {
    id: icon

    // What it does, for a screen reader.
    property string name
    property bool keyFocus: false

    signal clicked

    anchors.verticalCenter: parent.verticalCenter
    width: 16
    height: 16
    sourceSize: Qt.size(16, 16)
    opacity: iconArea.containsMouse || keyFocus ? 1.0 : 0.7
    Accessible.role: Accessible.Button
    Accessible.name: name
    // Lit by the keys, it is what a key acts on next: a reader hears it first.
    Accessible.focused: keyFocus
    Accessible.onPressAction: clicked()
    onKeyFocusChanged: {
        if (keyFocus)
            AccessibleFocus.tell(icon);
    }

    FocusRing {
        radius: 2
        border.color: Theme.inkOnAccent
        visible: icon.keyFocus
    }

    MouseArea {
        id: iconArea

        anchors.fill: parent
        anchors.margins: -6
        hoverEnabled: true
        onClicked: icon.clicked()
    }
}
