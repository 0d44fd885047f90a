import QtQuick
import Hollowmere
import "Placeholders.js" as Placeholders

// Names the processes that hold the game's lock for no game of this launcher (something the
// game started that outlived it, or a game no launcher waits for) and ends them on the
// player's word, as the message for a game an earlier launcher started does. Shown only
// while there is such a process to name.
Rectangle {
    id: panel

    // The backend's lockHolders: "processes", "error" and "end()"; null while none is known.
    required property var holders
    readonly property var processes: holders ? holders.processes : []

    visible: processes.length > 0
    width: 420
    height: content.implicitHeight + 24
    radius: 10
    color: Theme.card
    border.color: Theme.warning

    Column {
        id: content

        x: 12
        y: 12
        width: panel.width - 24
        spacing: 8

        Repeater {
            model: panel.processes

            Text {
                required property var modelData

                objectName: "lockHolder"
                width: content.width
                text: Placeholders.fill(Loc.t.app.label.gameProcess, modelData.name, modelData.pid)
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: "white"
                font.pixelSize: 13
            }
        }

        Text {
            width: parent.width
            text: Loc.t.app.hint.endGame
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.secondary
            font.pixelSize: 12
        }

        Text {
            objectName: "endHoldersError"
            width: parent.width
            visible: text !== ""
            text: panel.holders ? panel.holders.error : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.warning
            font.pixelSize: 13
        }

        DarkButton {
            objectName: "endHolders"
            anchors.right: parent.right
            width: 140
            text: Loc.t.app.button.endGame
            face: "#663333"
            pressedFace: "#8a3a3a"
            borderColor: Theme.warning
            onClicked: panel.holders.end()
        }
    }
}
