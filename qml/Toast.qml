import QtQuick
import QtQuick.Templates as T
import Hollowmere
import "PathBreaks.js" as PathBreaks

// The window's toast: one message at a time, on its colour, for its time. It
// takes the clicks that land on it, so none reaches a control it hides: a click
// on a message cut short shows it whole, any other click dismisses it. Without
// a dialog it stands in the window's bottom band, a few lines high at most, so
// the play button and the selectors above stay in reach. While a dialog is open
// it stands at the top of the window, over no more of the dialog than its header,
// where no button lies.
Rectangle {
    id: toast

    // The text shown; empty when no toast is.
    property string message
    // Shown whole after a click on a message cut short, until it goes.
    property bool unfolded: false
    // Its place while no dialog is open: its bottom edge and the most width it takes.
    property real bottomEdge: parent ? parent.height - 40 : 0
    property real widest: parent ? parent.width - 80 : 0
    // How many lines a message shows before it is opened.
    property int foldedLines: 3
    // The lowest a toast over a dialog reaches: the bottom of the header of the
    // highest dialog open, less a margin; -1 while no dialog is open.
    readonly property real dialogHeaderBottom: {
        const items = T.Overlay.overlay ? T.Overlay.overlay.children : [];
        let bottom = -1;
        for (let i = 0; i < items.length; ++i) {
            const item = items[i];
            // Of the overlay's items, only the dialogs' frames have a header; the
            // dimming, tool tips and lists have none.
            if (!item.visible || !item.header)
                continue;
            const edge = item.y + item.header.height - 4;
            bottom = bottom < 0 ? edge : Math.min(bottom, edge);
        }
        return bottom;
    }
    readonly property bool overDialog: dialogHeaderBottom >= 0
    readonly property int shownLines: {
        if (unfolded)
            return 100000;
        if (!overDialog)
            return foldedLines;
        const room = Math.floor((dialogHeaderBottom - 8 - 20) / metrics.height);
        return Math.max(1, Math.min(foldedLines, room));
    }
    readonly property alias cutShort: label.truncated
    // Whether it offers a cross that calls off what it tells of.
    property bool cancellable: false

    signal cancelRequested

    // A message for its time in ms: 0 or less keeps it until the next one.
    function show(text, shade, timeout) {
        message = text;
        color = shade;
        unfolded = false;
        timer.stop();
        const shownFor = readingTime(text, timeout);
        // Without a positive time the toast stays until the next one replaces it.
        timer.counting = shownFor > 0;
        if (shownFor > 0) {
            timer.interval = shownFor;
            timer.running = Window.window === null || Window.window.visible;
        }
    }

    function dismiss() {
        timer.stop();
        timer.counting = false;
        unfolded = false;
        message = "";
    }

    // A toast stays at least its time, and longer for a text that takes longer to read
    // (about 17 characters a second), up to half a minute.
    function readingTime(text, timeout) {
        return timeout > 0 ? Math.max(timeout, Math.min(text.length * 60, 30000)) : timeout;
    }

    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    y: overDialog ? 8 : bottomEdge - height
    width: Math.min(overDialog && parent ? parent.width - 80 : widest, label.implicitWidth + 32)
    height: label.height + 20
    radius: 8
    visible: message !== ""

    FontMetrics {
        id: metrics

        font: label.font
    }

    // Every press on the toast is its own: a press that reached a dialog's
    // overlay would close the dialog, one that reached a button would press it.
    MouseArea {
        objectName: "toastArea"
        anchors.fill: parent
        onClicked: {
            if (toast.cutShort && !toast.unfolded) {
                toast.unfolded = true;
                // The whole text gets its time to be read from now.
                if (timer.counting)
                    timer.restart();
            } else
                toast.dismiss();
        }
    }

    Text {
        id: label

        objectName: "toastLabel"
        anchors.centerIn: parent
        width: toast.width - 32
        text: PathBreaks.atSeparators(toast.message)
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 14
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        maximumLineCount: toast.shownLines
        elide: Text.ElideRight
    }

    // Above the toast's own area, so a click on the cross calls off rather than dismisses.
    Text {
        objectName: "cancelLaunch"
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.top: parent.top
        anchors.topMargin: 2
        visible: toast.cancellable
        text: "✕"
        color: cancelArea.containsMouse ? Theme.warning : "white"
        font.pixelSize: 12
        Accessible.name: Loc.t.launch.tooltip.cancel

        MouseArea {
            id: cancelArea

            anchors.fill: parent
            anchors.margins: -6
            hoverEnabled: true
            onClicked: toast.cancelRequested()
        }

        PlainToolTip {
            visible: cancelArea.containsMouse
            text: Loc.t.launch.tooltip.cancel
        }
    }

    // Counts only while the window is shown: a toast of a game's end that brings a
    // hidden window back stays its full time from then on.
    Timer {
        id: timer

        // Whether the toast goes once its time is up.
        property bool counting: false

        objectName: "toastTimer"
        interval: 4000
        onTriggered: toast.dismiss()
    }

    Connections {
        target: toast.Window.window

        function onVisibleChanged() {
            if (toast.Window.window.visible)
                timer.running = timer.counting;
            else
                timer.stop();
        }
    }
}
