import QtQuick
import QtQuick.Controls.Basic

// A modal dialog in the launcher's frame: a dark card with a coloured border,
// a 52 px header with the title over a separator, and a footer that opens with
// a separator. Users put their footer controls into footerItems. Users give
// their size as implicitWidth and implicitHeight; in a smaller window the
// dialog shrinks to stay 12 px inside each edge. It opens with the keyboard
// on initialFocus, shown as Tab shows it, and gives the keyboard back to the
// control that had it before, as that control had it.
Dialog {
    id: dialog

    property color borderColor: Theme.accent
    property int titleSize: 17
    property int footerHeight: 60
    property alias footerItems: footerArea.data
    property Item initialFocus: null
    property Item opener: null
    property int openerFocusReason: Qt.OtherFocusReason

    width: parent ? Math.min(implicitWidth, parent.width - 24) : implicitWidth
    height: parent ? Math.min(implicitHeight, parent.height - 24) : implicitHeight
    anchors.centerIn: parent
    modal: true
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onAboutToShow: {
        opener = parent ? parent.Window.activeFocusItem : null;
        openerFocusReason = opener?.focusReason ?? Qt.OtherFocusReason;
    }
    onOpened: initialFocus?.forceActiveFocus(Qt.TabFocusReason)
    onClosed: {
        opener?.forceActiveFocus(openerFocusReason);
        opener = null;
    }

    background: Rectangle {
        color: Theme.card
        radius: 10
        border.width: 1
        border.color: dialog.borderColor
    }

    header: Item {
        // The window's toast keeps clear of it.
        readonly property Item titleLabel: titleText

        implicitHeight: 52

        Text {
            id: titleText

            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 40)
            text: dialog.title
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: dialog.titleSize
            font.bold: true
            // A title longer than the dialog is wide, as a translation may be, takes
            // a second line rather than losing its end.
            wrapMode: Text.Wrap
            maximumLineCount: 2
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
        }

        Rectangle {
            anchors.bottom: parent.bottom
            x: 1
            width: parent.width - 2
            height: 1
            color: Theme.separator
        }
    }

    footer: Item {
        implicitHeight: dialog.footerHeight

        Rectangle {
            x: 1
            width: parent.width - 2
            height: 1
            color: Theme.separator
        }

        Item {
            id: footerArea

            anchors.fill: parent
            anchors.topMargin: 1
        }
    }
}
