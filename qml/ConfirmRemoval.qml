import QtQuick
import QtQuick.Controls.Basic
import Hollowmere
import "PathBreaks.js" as PathBreaks

// The question before something is removed for good: lines of text, then Cancel
// in the accent colour and the destructive Remove in dark red. Each line is a map
// with text and, optionally, color (default "#cc6666"), size (12) and shown.
// Every opening puts the keys on Cancel, ringed, whatever had them when it was
// last open: Return, Enter and Space cancel, and only a deliberate move reaches
// Remove.
DarkDialog {
    id: confirm

    property var lines: []

    // Remove was pressed; the question is still open, its user closes it.
    signal removeClicked

    implicitWidth: 420
    borderColor: Theme.warning
    initialFocus: cancelButton

    contentItem: Column {
        topPadding: 18
        bottomPadding: 18
        spacing: 10

        Repeater {
            model: confirm.lines

            delegate: Text {
                required property var modelData

                x: 20
                width: parent.width - 40
                visible: modelData.shown !== false
                text: PathBreaks.atSeparators(modelData.text)
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: modelData.color || Theme.warning
                font.pixelSize: modelData.size || 12
                Accessible.role: Accessible.StaticText
                Accessible.name: modelData.text
            }
        }
    }

    footerItems: Row {
        anchors.centerIn: parent
        spacing: 12

        DarkButton {
            id: cancelButton

            objectName: "cancelRemove"
            width: 130
            text: Loc.t.common.button.cancel
            face: Theme.accent
            pressedFace: Theme.accentPressed
            onClicked: confirm.close()
        }
        DarkButton {
            objectName: "confirmRemove"
            width: 130
            text: Loc.t.common.button.remove
            face: "#663333"
            pressedFace: "#8a3a3a"
            borderColor: Theme.warning
            onClicked: confirm.removeClicked()
        }
    }
}
