import QtQuick
import QtQuick.Controls.Basic
import Hollowmere

// A form of the main window in the launcher's frame: a body column, and a
// footer with Cancel (rejects) and one button that accepts, which Return and
// Enter press too. Its height follows the body but stays 12 px inside the
// window; a body taller than that scrolls under the header and the footer,
// which stay in view.
DarkDialog {
    id: dialog

    default property alias body: bodyColumn.data
    property string acceptText
    property int bodySpacing: 12
    property int bodyPadding: 20
    // Asked before the dialog accepts: a form whose values may be refused
    // answers false, and stays open with them.
    property var submit: () => true

    // What the accept button, Return and Enter do.
    function acceptIfSubmitted() {
        if (submit())
            accept();
    }

    // Scrolls the body so that item, one of its own, stands whole in view.
    function showInBody(item) {
        bodyColumn.forceLayout();
        const top = item.mapToItem(bodyColumn, 0, 0).y;
        const bottom = top + item.height + dialog.bodyPadding;
        const lowest = Math.max(0, bodyView.contentHeight - bodyView.height);
        bodyView.contentY = Math.min(lowest, Math.max(bodyView.contentY,
                                                      bottom - bodyView.height));
        bodyView.contentY = Math.min(bodyView.contentY, top);
    }

    implicitWidth: 320

    contentItem: Flickable {
        id: bodyView

        implicitHeight: bodyColumn.height
        contentHeight: bodyColumn.height
        clip: true
        // A body that fits takes every drag itself, text selection included.
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        // What a focused field or box leaves of Return and Enter reaches here.
        Keys.onReturnPressed: dialog.acceptIfSubmitted()
        Keys.onEnterPressed: dialog.acceptIfSubmitted()

        ScrollBar.vertical: ScrollBar {
            policy: bodyView.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        Column {
            id: bodyColumn

            width: bodyView.width
            topPadding: dialog.bodyPadding
            bottomPadding: dialog.bodyPadding
            spacing: dialog.bodySpacing
        }
    }

    footerItems: Row {
        anchors.horizontalCenter: parent.horizontalCenter
        // Centred on the whole footer, its top line included (the items stand
        // below that line).
        y: (dialog.footerHeight - height) / 2 - 1
        spacing: 12

        DarkButton {
            objectName: "cancelButton"
            width: 110
            fadeWhenDisabled: false
            text: Loc.t.common.button.cancel
            onClicked: dialog.reject()
        }
        DarkButton {
            objectName: "acceptButton"
            width: 110
            face: Theme.accent
            pressedFace: Theme.accentPressed
            fadeWhenDisabled: false
            text: dialog.acceptText
            onClicked: dialog.acceptIfSubmitted()
        }
    }
}
