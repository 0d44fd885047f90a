import QtQuick
import QtQuick.Controls.Basic
import Hollowmere
import "Placeholders.js" as Placeholders

// Shown instead of the main window when the data directory is in use: another launcher
// already uses it, or a game that an earlier launcher started still runs there. Closing it
// ends the program. While it stands for a game, it names the game's processes and lets the
// player end them; the program goes on to the launcher's window once the game has ended.
Window {
    id: window

    // What keeps the launcher out, in the interface's language: the title and the first
    // line, then why and what the player can do.
    required property string heading
    required property string detail
    // The game that keeps the launcher out (EarlierGame); null when another launcher does.
    required property var earlierGame
    readonly property var gameProcesses: earlierGame ? earlierGame.processes : []

    width: 440
    height: content.implicitHeight + 48
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    visible: true
    color: Theme.card
    title: window.heading

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: window.close()
    }

    Column {
        id: content

        x: 24
        y: 24
        width: window.width - 48
        spacing: 14

        Text {
            width: parent.width
            text: window.heading
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "white"
            font.pixelSize: 16
            font.bold: true
        }

        Text {
            width: parent.width
            text: window.detail
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.caption
            font.pixelSize: 13
        }

        Repeater {
            model: window.gameProcesses

            Text {
                required property var modelData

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
            visible: window.gameProcesses.length > 0
            text: Loc.t.app.hint.endGame
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.secondary
            font.pixelSize: 12
        }

        Text {
            objectName: "endError"
            width: parent.width
            visible: text !== ""
            text: window.earlierGame ? window.earlierGame.error : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.warning
            font.pixelSize: 13
        }

        Row {
            anchors.right: parent.right
            spacing: 8

            DarkButton {
                objectName: "endGame"
                width: 140
                visible: window.gameProcesses.length > 0
                text: Loc.t.app.button.endGame
                face: "#663333"
                pressedFace: "#8a3a3a"
                borderColor: Theme.warning
                onClicked: window.earlierGame.end()
            }

            DarkButton {
                objectName: "closeMessage"
                width: 100
                text: window.earlierGame ? Loc.t.common.button.close : Loc.t.common.button.ok
                face: Theme.accent
                pressedFace: Theme.accentPressed
                textColor: Theme.inkOnAccent
                focus: true
                onClicked: window.close()
            }
        }
    }
}
