import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Hollowmere
import "Placeholders.js" as Placeholders

// The launcher's window: the play button and the profile selector in the middle,
// the progress panels and the toast, the profile dialogs, the two-factor
// prompt, the builds and seasonal builds dialogs, the settings with their Java
// runtime picker and the launcher's releases. The toast is the interface's only
// status channel: whatever the backend or the update model reports reaches the
// player here.
Window {
    id: window

    // The backend and the self-update model live exactly as long as the window.
    // The launcher never replaces them; the interface tests hand in doubles.
    property var backend: LauncherBackend {}
    property var launcherUpdates: LauncherUpdates {}
    // The Microsoft sign-in window, made on the first sign-in and kept.
    property var microsoftLoginDialog: null
    property bool releasesAsked: false
    // The launcher hands in its background decoded ahead of the window (main.cpp).
    property url backgroundSource: "images/launcherBackground.png"

    readonly property bool panelShown: downloadPanel.visible || switchPanel.visible
    // Beside the seasonal builds button the toast keeps 12 px clear of it; where
    // that leaves too little room to read, it takes its higher place, the one it
    // has above the progress panels.
    readonly property real toastRoomBesideButton: width - 2 * (width - seasonsButton.x + 12)
    readonly property bool toastRaised: panelShown || toastRoomBesideButton < 240
    // The builds and seasonal builds dialogs are made when first opened, so the
    // window's first frame does not wait for them; null until then.
    readonly property var buildsDialog: buildsLoader.item
    readonly property var seasonalDialog: seasonalLoader.item
    readonly property bool buildsOpen: buildsDialog !== null && buildsDialog.visible
    readonly property bool seasonalOpen: seasonalDialog !== null && seasonalDialog.visible
    // What the controls wait for, in one place. Starting work (Play, the profile
    // selector, the settings) waits until the window is idle; the folder and
    // seasonal-builds buttons wait only for a self-update to end.
    readonly property bool idle: !launcherUpdates.installing && !backend.busy && !backend.gameRunning
    readonly property bool buildsSettled: !backend.switching && !backend.seasonalInstalling
    // The releases may be looked at during a self-update.
    readonly property bool releasesOpenable: !backend.busy && !backend.gameRunning && buildsSettled
    // The builds may be edited while the backend is busy.
    readonly property bool buildsEditable: !launcherUpdates.installing && !backend.gameRunning
                                           && buildsSettled

    function showToast(text, color, timeout) {
        toast.show(text, color, timeout === undefined ? 4000 : timeout);
    }

    function fill(text, ...values) {
        return Placeholders.fill(text, ...values);
    }

    function formatMb(bytes) {
        return (bytes / 1048576).toFixed(1);
    }

    // The dialogs made after the first frame: addProfile, editProfile, twoFactor,
    // settings, javaPicker, versions.
    function dialogs() {
        hostDialogs();
        // Completes a load still under way at once.
        dialogHost.asynchronous = false;
        return dialogHost.item;
    }

    // The host's types load here, at once: what the loader is handed would be lost
    // were a load of them still under way when dialogs() hurries it. The loader is
    // left to make the dialogs.
    function hostDialogs() {
        if (dialogHost.status !== Loader.Null)
            return;
        Qt.createComponent("DialogHost.qml");
        dialogHost.setSource("DialogHost.qml", { backend: backend, updates: launcherUpdates,
                                                 profileBox: profileBox });
    }

    // The builds and seasonal builds dialogs, made by their loaders on first use.
    function makeDialog(loader, file, name) {
        if (loader.item === null)
            loader.setSource(file, { objectName: name, parent: window.contentItem,
                                     backend: backend });
        return loader.item;
    }

    function openMicrosoftLogin(url) {
        if (microsoftLoginDialog === null) {
            const component = Qt.createComponent("MicrosoftLoginDialog.qml");
            const dialog = component.status === Component.Ready
                    ? component.createObject(window, { backend: backend }) : null;
            if (dialog === null) {
                // Nothing is kept, so the next request tries again.
                backend.cancelMicrosoftLogin();
                showToast(Loc.t.auth.msa.error.windowUnavailable, Theme.toastError, 8000);
                return;
            }
            dialog.failed.connect(message => showToast(message, Theme.toastError, 6000));
            microsoftLoginDialog = dialog;
        }
        microsoftLoginDialog.openAt(url);
    }

    function openBuilds() {
        makeDialog(buildsLoader, "BuildsDialog.qml", "buildsDialog").open();
    }

    // A launch on its way ends and says so, whether from the toast's cross or from
    // the two-factor prompt.
    function callOffLaunch() {
        backend.cancelPendingLaunch();
        showToast(Loc.t.launch.status.cancelled, Theme.toastNeutral);
    }

    function openSeasonal() {
        makeDialog(seasonalLoader, "SeasonalBuildsDialog.qml", "seasonalDialog").openCatalog();
    }

    width: 1280
    height: 720
    // The smallest window whose dialogs still show every column of the seasonal
    // table and a few rows of every list; below it controls would overlap.
    minimumWidth: 800
    minimumHeight: 500
    visible: true
    title: Loc.t.app.title

    // Once the first frame is on its way the model asks for its release feed
    // (setting up the first request, with TLS, proxies and a network thread,
    // would otherwise hold that frame back) and the dialogs below are made.
    onAfterAnimating: {
        if (releasesAsked)
            return;
        releasesAsked = true;
        Qt.callLater(() => {
            launcherUpdates.refresh(launcherUpdates.channel);
            hostDialogs();
        });
    }

    Connections {
        target: window.backend

        function onLaunched(profileName, buildName, serverUrl) {
            window.showToast(window.fill(Loc.t.launch.status.started, profileName, buildName),
                             Theme.toastSuccess);
        }
        function onLaunchProgress(message) {
            window.showToast(message, Theme.toastProgress, 0);
        }
        // Told above every later message of the launch until it has been read.
        function onLaunchWarning(message) {
            toast.warn(message, Theme.toastError, 8000);
        }
        function onLaunchError(message) {
            window.showToast(message, Theme.toastError, 8000);
        }
        // Told once an operation is done, as every message with an end is: for its time.
        function onNotice(message) {
            window.showToast(message, Theme.toastNeutral, 8000);
        }
        function onTwoFactorRequired(profileName) {
            window.dialogs().twoFactor.ask(profileName);
        }
        // The backend tells the end, with the reason the game gave for an error.
        function onGameFinished(exitCode, crashed, message) {
            window.showToast(message, crashed || exitCode !== 0 ? Theme.toastError
                                                                 : Theme.toastNeutral);
        }
        function onMicrosoftLoginUrlReady(url) {
            window.openMicrosoftLogin(url);
        }
        function onMicrosoftLoginSucceeded(playerName) {
            window.showToast(Loc.t.auth.status.signedInAs.arg(playerName), Theme.toastSuccess);
        }
        function onMicrosoftLoginFailed(message) {
            window.showToast(message, Theme.toastError, 8000);
        }
        function onMicrosoftReloginRequired(profileIndex) {
            window.backend.startMicrosoftLogin(profileIndex);
        }
        function onGameOutput(line) {
            console.debug(line);
        }
        function onGameDirImported(buildName) {
            window.showToast(Loc.t.build.status.imported.arg(buildName), Theme.toastSuccess, 10000);
        }
        // What was done with the player's files shows with it, so both are read.
        function onSeasonalInstallFinished(seasonalId, buildName, keptNotice) {
            const ready = Loc.t.seasonal.status.readyToLaunch.arg(buildName);
            window.showToast(keptNotice ? ready + "\n" + keptNotice : ready, Theme.toastSuccess,
                             8000);
        }
    }

    Connections {
        target: dialogHost.item?.twoFactor ?? null

        function onRejected() {
            window.callOffLaunch();
        }
    }

    Connections {
        target: window.launcherUpdates

        function onInstallationFailed(reason) {
            window.showToast(reason === "" ? Loc.t.app.error.launcherInstall
                                           : Loc.t.app.error.launcherInstallWhy.arg(reason),
                             Theme.toastError, 8000);
        }
    }

    Connections {
        target: dialogHost.item?.versions ?? null

        function onFailed(message) {
            window.showToast(message, Theme.toastError, 8000);
        }
    }

    // The picture is decoded at the window's size, in device pixels (the image
    // multiplies by the ratio), not drawn whole and scaled down again every frame.
    // A larger window asks for it again; a smaller one keeps the larger picture
    // rather than decode it once more.
    Image {
        // The largest size the window has had, held where no binding watches it.
        readonly property var largest: ({ width: 0, height: 0 })

        objectName: "background"
        anchors.fill: parent
        source: window.backgroundSource
        sourceSize: {
            largest.width = Math.max(largest.width, window.width);
            largest.height = Math.max(largest.height, window.height);
            return Qt.size(largest.width, largest.height);
        }
    }

    KeyedButton {
        id: launcherVersion

        objectName: "launcherVersion"
        x: 8
        y: 8
        height: 30
        leftPadding: 8
        rightPadding: 8
        enabled: window.releasesOpenable
        hoverEnabled: true
        Accessible.name: Loc.t.app.label.version.arg(Qt.application.version)
        Accessible.description: Loc.t.app.label.launcherVersions
        onClicked: window.dialogs().versions.open()

        contentItem: Row {
            spacing: 6

            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: Loc.t.app.label.version.arg(Qt.application.version)
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 12
            }

            Badge {
                readonly property string channel: window.launcherUpdates.channel

                objectName: "channelBadge"
                anchors.verticalCenter: parent.verticalCenter
                visible: channel === "rc" || channel === "dev"
                extraWidth: 8
                extraHeight: 2
                radius: 3
                color: channel === "rc" ? "#c08a1e" : "#b03a3a"
                text: channel.toUpperCase()
                textSize: 10
            }
        }

        background: Item {
            Rectangle {
                anchors.fill: parent
                opacity: 0.36
                radius: 6
                color: launcherVersion.pressed || (dialogHost.item?.versions.visible ?? false)
                       ? Theme.accent : "#000000"
                border.width: 1
                border.color: launcherVersion.hovered || launcherVersion.activeFocus ? Theme.accent
                                                                                    : color
            }
        }
    }

    Badge {
        objectName: "newVersionBadge"
        anchors.left: launcherVersion.right
        anchors.leftMargin: 6
        anchors.verticalCenter: launcherVersion.verticalCenter
        visible: window.launcherUpdates.latest !== ""
        extraWidth: 12
        extraHeight: 6
        radius: 4
        color: "#4b631c"
        text: Loc.t.app.status.newVersion
        textSize: 11
    }

    KeyedButton {
        id: button

        objectName: "playButton"
        width: 335
        height: 170
        anchors.centerIn: parent
        // Centred exactly, half pixels included, as the rest of the group hangs on it.
        anchors.alignWhenCentered: false
        hoverEnabled: false
        enabled: window.idle
        Accessible.name: Loc.t.app.button.play
        onClicked: window.backend.launchGame(profileBox.currentIndex,
                                             window.backend.activeBuildIndex)

        contentItem: Image {
            sourceSize: Qt.size(335, 170)
            opacity: button.enabled ? 1.0 : 0.45
            source: button.pressed ? "images/Play_Button/Play_pressed.svg"
                                   : "images/Play_Button/Play_Active.svg"

            FocusRing {
                radius: 15
                visible: button.visualFocus
            }
        }
    }

    // What keeps Play refused once the game has ended, named for the player to end it.
    LockHolders {
        objectName: "lockHolders"
        anchors.bottom: button.top
        anchors.bottomMargin: 16
        anchors.horizontalCenter: button.horizontalCenter
        holders: window.backend.lockHolders
    }

    ComboBox {
        id: profileBox

        // Where the keys are in the open list: the add strip (-1) or a profile
        // row, and on that row the row itself (0), its pencil (1) or its bin (2).
        // Lit only once the list was opened or walked from the keys, so the
        // pointer's look stays as it was.
        property int keyRow: -1
        property int keyPart: 0
        property bool keyed: false

        function isActionKey(key) {
            return key === Qt.Key_Space || key === Qt.Key_Return || key === Qt.Key_Enter;
        }

        function moveKey(key) {
            const onRow = keyRow >= 0;
            if (key === Qt.Key_Down || key === Qt.Key_Up) {
                keyRow = Math.max(-1, Math.min(count - 1, keyRow + (key === Qt.Key_Down ? 1 : -1)));
                keyPart = 0;
            } else if ((key === Qt.Key_Right || key === Qt.Key_Tab) && onRow && keyPart < 2) {
                ++keyPart;
            } else if ((key === Qt.Key_Left || key === Qt.Key_Backtab) && keyPart > 0) {
                --keyPart;
            } else {
                return key === Qt.Key_Right || key === Qt.Key_Left;
            }
            keyed = true;
            if (keyRow >= 0)
                profileItemList.positionViewAtIndex(keyRow, ListView.Contain);
            return true;
        }

        function actOnKeyRow() {
            if (keyRow < 0) {
                popup.close();
                window.dialogs().addProfile.open();
            } else if (keyPart === 1) {
                window.dialogs().editProfile.openFor(keyRow);
            } else if (keyPart === 2) {
                keyPart = 0;
                window.backend.removeProfile(keyRow);
            } else {
                currentIndex = keyRow;
                popup.close();
            }
        }

        objectName: "profileBox"
        width: 146
        height: 42
        anchors.left: button.left
        anchors.bottom: button.bottom
        anchors.bottomMargin: -48
        padding: 5
        leftPadding: 30
        rightPadding: 5
        hoverEnabled: true
        model: window.backend.profileNames
        enabled: window.idle
        opacity: enabled ? 1.0 : 0.45
        Accessible.name: profileTip.text
        // Named by its purpose, the box tells the chosen profile as its description.
        Accessible.description: displayText
        onCountChanged: keyRow = Math.min(keyRow, count - 1)
        // The open list answers the keys itself: Up and Down walk the add strip
        // and the rows, Right and Tab go on to the row's pencil and bin, Left
        // and Shift+Tab come back; Space, Return and Enter act on what is lit,
        // on their release, so that the list's own release does not reopen it.
        Keys.onPressed: event => {
            if (popup.visible)
                event.accepted = moveKey(event.key) || isActionKey(event.key);
        }
        Keys.onReleased: event => {
            if (!popup.visible || !isActionKey(event.key) || event.isAutoRepeat)
                return;
            event.accepted = true;
            actOnKeyRow();
        }

        contentItem: Text {
            text: profileBox.displayText
            textFormat: Text.PlainText
            font: profileBox.font
            color: "white"
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }

        indicator: Chevron {
            x: 10
            y: (profileBox.height - height) / 2
            open: profileBox.down
        }

        background: Rectangle {
            radius: 6
            color: profileBox.down ? Theme.accent : Theme.plate
            border.width: 1
            border.color: profileBox.hovered ? Theme.accent : Theme.plate

            FocusRing {
                visible: profileBox.visualFocus
            }
        }

        // Profile names are the player's own text: shown as typed.
        PlainToolTip {
            id: profileTip

            objectName: "profileTip"
            visible: profileBox.hovered && !profileBox.down
            text: profileBox.count === 0 ? Loc.t.profile.hint.addFirst
                                         : Loc.t.profile.label.current.arg(profileBox.displayText)
        }

        // A dialog without header or footer, for its title to name it to a screen reader.
        popup: T.Dialog {
            y: profileBox.height - 1
            width: profileBox.width
            height: 32 + profileItemList.height
            padding: 0
            title: Loc.t.profile.label.profiles
            // The keys stay on the selector, which walks the list (a dialog would take them).
            focus: false
            onAboutToShow: {
                profileBox.keyRow = profileBox.currentIndex;
                profileBox.keyPart = 0;
                profileBox.keyed = profileBox.visualFocus;
            }
            // A reader told of the lit parts hears that the keys are back on the selector.
            onClosed: {
                if (profileBox.keyed)
                    AccessibleFocus.tell(profileBox);
            }

            background: Rectangle {
                color: Theme.plate
                radius: 6
                border.width: 1
                border.color: Theme.plate
            }

            contentItem: Item {
                Rectangle {
                    readonly property bool keyLit: profileBox.keyed && profileBox.keyRow === -1

                    objectName: "addProfileStrip"
                    width: parent.width
                    height: 32
                    color: addArea.pressed || keyLit ? Theme.rowLit : "transparent"
                    Accessible.role: Accessible.Button
                    Accessible.name: Loc.t.profile.button.add
                    Accessible.focused: keyLit
                    onKeyLitChanged: {
                        if (keyLit)
                            AccessibleFocus.tell(this);
                    }

                    FocusRing {
                        anchors.margins: 1
                        radius: 5
                        visible: parent.keyLit
                    }

                    Text {
                        anchors.centerIn: parent
                        text: Loc.t.profile.button.add
                        color: Theme.accent
                        font.pixelSize: 12
                    }

                    MouseArea {
                        id: addArea

                        anchors.fill: parent
                        onClicked: {
                            profileBox.popup.close();
                            window.dialogs().addProfile.open();
                        }
                    }
                }

                ListView {
                    id: profileItemList

                    objectName: "profileItemList"
                    Accessible.role: Accessible.List
                    Accessible.name: Loc.t.profile.label.profiles
                    y: 32
                    width: parent.width
                    height: Math.min(contentHeight, 200)
                    clip: true
                    model: window.backend.profileNames

                    ScrollIndicator.vertical: ScrollIndicator {
                        parent: profileItemList.parent
                        anchors.top: profileItemList.top
                        anchors.left: profileItemList.right
                        anchors.bottom: profileItemList.bottom
                    }

                    delegate: Rectangle {
                        id: row

                        required property int index
                        required property string modelData
                        readonly property bool keyLit: profileBox.keyed
                                                       && profileBox.keyRow === index
                        readonly property bool iconsShown: rowHover.hovered || keyLit
                        readonly property bool rowKeyed: keyLit && profileBox.keyPart === 0

                        width: ListView.view.width
                        height: 40
                        radius: 5
                        color: index === profileBox.currentIndex || iconsShown ? Theme.accent
                                                                               : Theme.plate
                        Accessible.role: Accessible.ListItem
                        Accessible.name: modelData
                        Accessible.selected: index === profileBox.currentIndex
                        // The keys stay on the selector; the lit row is where they act.
                        Accessible.focused: rowKeyed
                        onRowKeyedChanged: {
                            if (rowKeyed)
                                AccessibleFocus.tell(this);
                        }

                        HoverHandler {
                            id: rowHover
                        }

                        MouseArea {
                            anchors.fill: parent
                            onClicked: {
                                profileBox.currentIndex = row.index;
                                profileBox.popup.close();
                            }
                        }

                        Text {
                            anchors.fill: parent
                            leftPadding: 8
                            rightPadding: 62
                            text: row.modelData
                            textFormat: Text.PlainText
                            font: profileBox.font
                            color: "white"
                            verticalAlignment: Text.AlignVCenter
                            elide: Text.ElideRight
                        }

                        RowIcon {
                            objectName: "editIcon"
                            anchors.right: removeIcon.left
                            anchors.rightMargin: 12
                            visible: row.iconsShown
                            keyFocus: row.keyLit && profileBox.keyPart === 1
                            name: Loc.t.profile.button.editNamed.arg(row.modelData)
                            source: "images/Pencil.svg"
                            onClicked: window.dialogs().editProfile.openFor(row.index)
                        }

                        RowIcon {
                            id: removeIcon

                            objectName: "removeIcon"
                            anchors.right: parent.right
                            anchors.rightMargin: 10
                            visible: row.iconsShown
                            keyFocus: row.keyLit && profileBox.keyPart === 2
                            name: Loc.t.profile.button.removeNamed.arg(row.modelData)
                            source: "images/Trash.svg"
                            // At once and without a question; the popup stays open.
                            onClicked: window.backend.removeProfile(row.index)
                        }
                    }
                }
            }
        }
    }

    PlateButton {
        id: buildButton

        objectName: "buildButton"
        anchors.right: button.right
        anchors.bottom: profileBox.bottom
        leftPadding: 30
        rightPadding: 5
        enabled: window.buildsEditable
        open: window.buildsOpen
        ToolTip.visible: hovered && !window.buildsOpen
        ToolTip.text: Loc.t.common.title.customBuilds
        Accessible.name: ToolTip.text
        Accessible.description: contentItem.text
        onClicked: window.openBuilds()

        contentItem: Text {
            text: window.backend.activeBuildName !== "" ? window.backend.activeBuildName
                                                        : Loc.t.common.status.noBuildSelected
            textFormat: Text.PlainText
            color: "white"
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }

        plateItems: Chevron {
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            open: window.buildsOpen
        }
    }

    FaceButton {
        id: folderButton

        objectName: "folderButton"
        anchors.left: buildButton.left
        anchors.leftMargin: -59
        anchors.bottom: profileBox.bottom
        anchors.bottomMargin: -45
        enabled: !window.launcherUpdates.installing
        tip: Loc.t.app.tooltip.openMods
        idleFace: "images/Folder/Folder_Idle.svg"
        hoverFace: "images/Folder/Folder_Active.svg"
        pressedFace: "images/Folder/Folder_Pressed.svg"
        onClicked: window.backend.openMinecraftFolder()
    }

    FaceButton {
        id: settingsButton

        objectName: "settingsButton"
        anchors.left: folderButton.right
        anchors.leftMargin: 8
        anchors.verticalCenter: folderButton.verticalCenter
        enabled: window.idle
        tip: Loc.t.app.tooltip.settings
        idleFace: "images/Options/Options_Idle.svg"
        hoverFace: "images/Options/Options_Pressed.svg"
        pressedFace: "images/Options/Options_active.svg"
        onClicked: {
            // The form tells the folder's problem itself; a toast sending the player
            // to the settings does not stand over them.
            if ((window.backend.settings().gameDirProblem ?? "") !== "")
                toast.timeUp();
            window.dialogs().settings.load();
        }
    }

    PlateButton {
        id: seasonsButton

        objectName: "seasonsButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 24
        enabled: !window.launcherUpdates.installing
        open: window.seasonalOpen
        ToolTip.visible: hovered
        ToolTip.text: Loc.t.app.tooltip.seasonal
        Accessible.name: Loc.t.common.title.seasonalBuilds
        Accessible.description: ToolTip.text
        onClicked: window.openSeasonal()

        contentItem: Text {
            text: Loc.t.common.title.seasonalBuilds
            color: "white"
            font.pixelSize: 14
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
    }

    // The progress panels stand above the overlay that holds the dialogs and
    // their dimming, as the toast does, so work started in a dialog shows its
    // progress over it. While a popup is open they take no input: a press on
    // them reaches the popup or its overlay as it would without them.
    ProgressPanel {
        id: downloadPanel

        readonly property bool selfUpdate: window.launcherUpdates.installing

        objectName: "downloadPanel"
        z: T.Overlay.overlay.z + 1
        enabled: !T.Overlay.overlay.visible
        x: 24
        y: window.height - height - 24
        visible: selfUpdate || window.backend.downloading
        // The version comes from the launcher versions dialog, where the
        // self-update was started.
        title: Loc.t.common.progress.downloadingNamed.arg(
                   selfUpdate ? dialogHost.item?.versions.selectedVersion ?? ""
                              : window.backend.downloadVersion)
        fraction: selfUpdate ? window.launcherUpdates.downloadProgress
                             : window.backend.downloadProgress
        status: selfUpdate ? Loc.t.app.status.downloadingInstaller : window.backend.downloadStatus
        detail: selfUpdate || window.backend.downloadBytesTotal <= 0
                ? ""
                : window.fill(Loc.t.common.progress.bytes, window.backend.downloadStatus,
                              window.formatMb(window.backend.downloadBytesDone),
                              window.formatMb(window.backend.downloadBytesTotal))
        crossHeir: button
        onCancelRequested: {
            if (window.launcherUpdates.installing)
                window.launcherUpdates.cancelDownload();
            else
                window.backend.cancelDownload();
        }
    }

    ProgressPanel {
        id: switchPanel

        objectName: "switchPanel"
        z: T.Overlay.overlay.z + 1
        enabled: !T.Overlay.overlay.visible
        x: 24
        y: window.height - height - 24
        visible: window.backend.switching && !window.launcherUpdates.installing
        title: window.backend.switchStage
        fraction: window.backend.switchProgress
        status: window.backend.switchStatus
        cancellable: false
    }

    // Refusals of actions started in a dialog come back here, so the toast stands
    // above the overlay that holds the dialogs and their dimming, and above the
    // progress panels too.
    Toast {
        id: toast

        objectName: "toast"
        z: T.Overlay.overlay.z + 1
        bottomEdge: window.height - (window.toastRaised ? 110 : 40)
        widest: window.toastRaised ? window.width - 80 : window.toastRoomBesideButton
        // A launch on its way (looking for Java, signing in) can be called off.
        cancellable: window.backend.launchPending && window.backend.busy
        crossHeir: button
        onCancelRequested: window.callOffLaunch()
    }

    Loader {
        id: buildsLoader
    }

    Loader {
        id: seasonalLoader
    }

    // The profile dialogs, the two-factor prompt, the settings with their Java
    // runtime picker and the launcher's releases are made once the first frame is
    // out, so they add nothing to it; a request sooner has them made at once
    // (dialogs()).
    Loader {
        id: dialogHost

        anchors.fill: parent
        asynchronous: true
    }
}
