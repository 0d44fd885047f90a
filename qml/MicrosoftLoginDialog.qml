import QtQuick
import QtQuick.Controls.Basic
import Hollowmere
import QtWebEngine

// The Microsoft account's sign-in pages in an embedded browser. Every address
// the browser reaches goes to the backend, which tells the desktop redirect
// apart and reads its code; the window hands that code back and closes.
// The keys stay inside while it is open: Tab and Shift+Tab go between the page
// and Cancel, and Escape cancels, also over a page that failed to load.
DarkDialog {
    id: root

    required property var backend
    // Set once the window has acted on a redirect or was cancelled: whatever the
    // browser reports after that is ignored until the next opening.
    property bool codeTaken: false
    // The keys, not the pointer, brought the focus to the page: it is ringed.
    property bool browserByKeys: false
    // The stop inside the window that last held the keys.
    property Item lastStop: null

    signal failed(string message)

    objectName: "microsoftLoginDialog"

    function openAt(url) {
        codeTaken = false;
        browser.url = url;
        open();
    }

    // What Cancel does, and Escape wherever the keys are.
    function cancel() {
        codeTaken = true;
        close();
        backend.cancelMicrosoftLogin();
    }

    function holds(item) {
        for (let inner = item; inner !== null; inner = inner.parent) {
            if (inner === contentItem.parent)
                return true;
        }
        return false;
    }

    function focusBrowser() {
        browserByKeys = true;
        browser.forceActiveFocus(Qt.TabFocusReason);
    }

    // The page hands the keys on past its last link to whatever control follows
    // it in the window, which may lie behind this one: they come back to the
    // window's other stop, once that hand-over is done. Closing hands them to no
    // control, and is let be.
    function keepKeys() {
        const item = contentItem.Window.activeFocusItem;
        if (!visible || item === null || holds(item) || !item.activeFocusOnTab)
            return;
        if (lastStop === cancelButton)
            focusBrowser();
        else
            cancelButton.takeKeys();
    }

    function handleUrl(url) {
        if (codeTaken)
            return;
        const answer = backend.inspectMicrosoftRedirect(String(url));
        if (!answer.matched)
            return;
        codeTaken = true;
        close();
        if (answer.code !== "") {
            backend.finishMicrosoftLogin(answer.code);
            return;
        }
        backend.cancelMicrosoftLogin();
        // The service's own words, untranslated; shown as plain text.
        failed(answer.error !== "" ? answer.error : Loc.t.auth.msa.error.incomplete);
    }

    title: Loc.t.auth.msa.title.signIn
    implicitWidth: 560
    implicitHeight: 680
    // A press outside leaves it open; Escape cancels (below).
    closePolicy: Popup.NoAutoClose
    initialFocus: browser
    onAboutToShow: lastStop = null

    // Before the page sees it, which keeps it for itself.
    EscapeCatcher {
        window: root.contentItem.Window.window
        enabled: root.visible
        onEscapePressed: root.cancel()
    }

    Connections {
        target: root.contentItem.Window.window

        function onActiveFocusItemChanged() {
            const item = root.contentItem.Window.activeFocusItem;
            if (item !== null && root.holds(item))
                root.lastStop = item;
            Qt.callLater(root.keepKeys);
        }
    }

    contentItem: Item {
        // Nothing of a sign-in is kept on disk: no cookies, cache or storage
        // outlive the program.
        WebEngineProfile {
            id: signInProfile

            offTheRecord: true
        }

        WebEngineView {
            id: browser

            objectName: "browser"
            anchors.fill: parent
            anchors.margins: 12
            profile: signInProfile
            activeFocusOnTab: true
            onUrlChanged: root.handleUrl(url)
            onActiveFocusChanged: root.browserByKeys = root.browserByKeys && activeFocus
        }

        FocusRing {
            anchors.fill: browser
            anchors.margins: -3
            radius: 4
            visible: browser.activeFocus && root.browserByKeys
        }

        // Passive: the page still gets every press; a press only takes its ring.
        PointHandler {
            onActiveChanged: {
                if (active)
                    root.browserByKeys = false;
            }
        }

        BusyIndicator {
            objectName: "busyIndicator"
            anchors.centerIn: browser
            running: browser.loading
            visible: running
        }
    }

    footerItems: DarkButton {
        id: cancelButton

        objectName: "cancelButton"
        anchors.centerIn: parent
        width: 110
        text: Loc.t.common.button.cancel
        onClicked: root.cancel()
        // The page is the window's other stop, either way round.
        Keys.onTabPressed: root.focusBrowser()
        Keys.onBacktabPressed: root.focusBrowser()
    }
}
