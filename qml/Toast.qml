import QtQuick
import QtQuick.Templates as T
import Hollowmere
import "PathBreaks.js" as PathBreaks

// The window's toast: one message at a time, on its colour, for its time. It
// takes the clicks that land on it, so none reaches a control it hides: a click
// on a message cut short shows it whole, any other click dismisses it, except
// that of a launch under way, which stays until the launch ends or is called off
// from its cross (or Escape). A warning stays above whatever message follows
// it until it has had its time. Tab reaches the message and its
// cross, and Space or Enter do what a click does. Without
// a dialog it stands in the window's bottom band, a few lines high at most, so
// the play button and the selectors above stay in reach. While a dialog is open
// it stands at the top of the window, over no more of the dialog than its header,
// where no button lies, and above the dialog's title, or to its right where no line
// fits above it, so the title stays readable.
Rectangle {
    id: toast

    // The message shown; empty when none is.
    property string message
    // A warning shown above the message until its own time is up.
    property string note
    // The last line of work under way, shown again when a message told over a launch
    // under way has had its time, so the launch keeps its cross.
    property string standing
    property color standingColor
    // Shown whole after a click on a message cut short, until it goes.
    property bool unfolded: false
    // Its place while no dialog is open: its bottom edge and the most width it takes.
    property real bottomEdge: parent ? parent.height - 40 : 0
    property real widest: parent ? parent.width - 80 : 0
    // How many lines a message shows before it is opened.
    property int foldedLines: 3
    // The highest dialog open, in the window: the top and right end of its title and the
    // bottom of its header; null while no dialog is open.
    readonly property var dialogTitle: {
        const items = T.Overlay.overlay ? T.Overlay.overlay.children : [];
        let found = null;
        for (let i = 0; i < items.length; ++i) {
            const item = items[i];
            // Of the overlay's items, only the dialogs' frames have a header; the
            // dimming, tool tips and lists have none.
            if (!item.visible || !item.header || (found !== null && item.y >= found.dialogTop))
                continue;
            const title = item.header.titleLabel;
            found = { dialogTop: item.y, top: item.y + title.y, right: item.x + title.x + title.width,
                      headerBottom: item.y + item.header.height };
        }
        return found;
    }
    readonly property bool overDialog: dialogTitle !== null
    // How many lines fit between the window's top and a bound, with the margins.
    function linesAbove(bound) {
        return Math.floor((bound - 4 - 8 - 20) / metrics.height);
    }
    readonly property bool besideTitle: overDialog && linesAbove(dialogTitle.top) < 1
    readonly property int shownLines: {
        if (unfolded)
            return 100000;
        if (!overDialog)
            return foldedLines;
        const room = linesAbove(besideTitle ? dialogTitle.headerBottom : dialogTitle.top);
        return Math.max(1, Math.min(foldedLines, room));
    }
    readonly property alias cutShort: label.truncated
    // Whether a click (or a key) opens the rest of the message.
    readonly property bool opens: cutShort && !unfolded
    // Whether it offers a cross that calls off what it tells of.
    property bool cancellable: false
    // Where the keys go when the cross goes from under them.
    property alias crossHeir: cross.keysHeir
    // The width kept clear of the text on each side for the cross, so the text
    // stays centred.
    readonly property real crossRoom: cancellable ? cross.width : 0

    signal cancelRequested

    // A message for its time in ms: 0 or less keeps it until the next one.
    function show(text, shade, timeout) {
        message = text;
        color = shade;
        unfolded = false;
        if (timeout <= 0) {
            standing = text;
            standingColor = shade;
        }
        timer.stop();
        const shownFor = readingTime(text, timeout);
        // Without a positive time the toast stays until the next one replaces it.
        timer.counting = shownFor > 0;
        if (shownFor > 0) {
            timer.interval = shownFor;
            timer.running = Window.window === null || Window.window.visible;
        }
    }

    // A warning for its time in ms, above this message and every later one.
    function warn(text, shade, timeout) {
        if (message === "")
            color = shade;
        note = text;
        noteTimer.interval = readingTime(text, timeout);
        noteTimer.restart();
    }

    function dismiss() {
        timer.stop();
        timer.counting = false;
        noteTimer.stop();
        unfolded = false;
        message = "";
        note = "";
        standing = "";
    }

    // A message that had its time goes; over a launch under way the launch's own line
    // comes back, since it can still be called off.
    function timeUp() {
        timer.counting = false;
        unfolded = false;
        if (cancellable && standing !== "" && message !== standing) {
            message = standing;
            color = standingColor;
        } else {
            message = "";
        }
    }

    // What a click or Space does: the rest of a message cut short, else it goes,
    // unless it tells of a launch that only its cross calls off.
    function activate() {
        if (opens) {
            unfolded = true;
            // The whole text gets its time to be read from now.
            if (timer.counting)
                timer.restart();
        } else if (!cancellable) {
            dismiss();
        }
    }

    // A toast stays at least its time, and longer for a text that takes longer to read
    // (about 17 characters a second), up to half a minute.
    function readingTime(text, timeout) {
        return timeout > 0 ? Math.max(timeout, Math.min(text.length * 60, 30000)) : timeout;
    }

    x: besideTitle ? dialogTitle.right + 12 : parent ? (parent.width - width) / 2 : 0
    y: overDialog ? 8 : bottomEdge - height
    // Beside the title it may reach past a narrow dialog, as far as it reaches when centred.
    width: Math.min(besideTitle ? parent.width - 40 - x : overDialog && parent ? parent.width - 80
                                                                             : widest,
                    natural.implicitWidth + 32 + 2 * crossRoom)
    // The cue that a click opens the rest lies in the bottom margin.
    height: label.height + (opens ? 28 : 20)
    radius: 8
    visible: label.text !== ""
    // Reached by Tab while a key on it does something.
    activeFocusOnTab: visible && (opens || !cancellable)
    Accessible.role: Accessible.AlertMessage
    Accessible.name: PathBreaks.plain(label.text)
    Keys.onPressed: event => {
        if (event.key !== Qt.Key_Space && event.key !== Qt.Key_Return
                && event.key !== Qt.Key_Enter)
            return;
        event.accepted = true;
        toast.activate();
    }

    FontMetrics {
        id: metrics

        font: label.font
    }

    // The text's width unwrapped and uncut, which its place does not change.
    Text {
        id: natural

        visible: false
        text: label.text
        textFormat: Text.PlainText
        font: label.font
    }

    // Every press on the toast is its own: a press that reached a dialog's
    // overlay would close the dialog, one that reached a button would press it.
    MouseArea {
        objectName: "toastArea"
        anchors.fill: parent
        onClicked: toast.activate()
    }

    FocusRing {
        visible: toast.activeFocus
    }

    // A message cut short ends where the fold cuts it, with no mark of its own: a
    // line the backend cut already ends in one. The chevron below says it opens.
    Text {
        id: label

        objectName: "toastLabel"
        x: 16 + toast.crossRoom
        y: 10
        width: toast.width - 32 - 2 * toast.crossRoom
        text: PathBreaks.atSeparators(toast.note === "" || toast.message === ""
                                      ? toast.note + toast.message
                                      : toast.note + "\n" + toast.message)
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 14
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        maximumLineCount: toast.shownLines
    }

    Chevron {
        objectName: "toastOpens"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 6
        visible: toast.opens
    }

    // Above the toast's own area, so a click on the cross calls off rather than dismisses.
    KeyedButton {
        id: cross

        objectName: "cancelLaunch"
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.top: parent.top
        anchors.topMargin: 2
        width: 20
        height: 20
        visible: toast.cancellable
        hoverEnabled: true
        focusPolicy: Qt.TabFocus
        Accessible.name: Loc.t.launch.tooltip.cancel
        onClicked: toast.cancelRequested()

        contentItem: Text {
            text: "✕"
            color: cross.hovered ? Theme.warning : "white"
            font.pixelSize: 12
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }

        FocusRing {
            radius: 4
            visible: cross.visualFocus
        }

        PlainToolTip {
            visible: cross.hovered
            text: Loc.t.launch.tooltip.cancel
        }
    }

    // Escape calls off a launch under way while no dialog is open; a dialog's own
    // Escape closes the dialog.
    Shortcut {
        sequence: "Escape"
        enabled: toast.cancellable && !toast.overDialog
        onActivated: toast.cancelRequested()
    }

    // Counts only while the window is shown: a toast of a game's end that brings a
    // hidden window back stays its full time from then on.
    Timer {
        id: timer

        // Whether the toast goes once its time is up.
        property bool counting: false

        objectName: "toastTimer"
        interval: 4000
        onTriggered: toast.timeUp()
    }

    Timer {
        id: noteTimer

        objectName: "noteTimer"
        onTriggered: toast.note = ""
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
