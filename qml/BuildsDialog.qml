import QtQuick
import QtQuick.Controls.Basic
import Hollowmere
import "Placeholders.js" as Placeholders
import "PathBreaks.js" as PathBreaks

// The editor of the player's custom builds: the list on the left, the selected
// build on the right. Every edit goes to the backend at once; the backend's
// refusals reach the player as the main window's toasts.
DarkDialog {
    id: dialog

    required property var backend
    property int editIndex: -1
    // Set while selectBuild fills the editor: nothing it sets is a user's edit.
    property bool loading: false

    // -1 empties the form, as an empty list leaves nothing to edit.
    function selectBuild(index) {
        const record = backend.customBuildAt(index);
        loading = true;
        editIndex = index;
        bdName.text = record.name || "";
        bdServer.text = record.serverUrl || "";
        bdServer.refusal = backend.serverAddressRefusal(bdServer.text);
        bdMinecraft.selectedId = record.minecraftVersion || "";
        loaderPanel.applyBuild(record.loader || "", record.loaderVersion || "");
        loading = false;
        refreshStatus();
    }

    function commit(fields) {
        if (loading || editIndex < 0)
            return;
        backend.updateCustomBuild(editIndex, fields);
        refreshStatus();
    }

    // A field reports the end of its editing on Return and again when it loses
    // the focus; the build is written only when the text says something new, and
    // the field then shows what the backend stored of it.
    function commitText(field, key) {
        if (editIndex < 0 || (backend.customBuildAt(editIndex)[key] || "") === field.text)
            return;
        commit({ [key]: field.text });
        field.text = backend.customBuildAt(editIndex)[key] || "";
    }

    // A server the game could not join is not written: the field keeps the text
    // for the player to mend, with the reason under it.
    function commitServer() {
        bdServer.refusal = backend.serverAddressRefusal(bdServer.text);
        if (bdServer.refusal === "")
            commitText(bdServer, "serverUrl");
    }

    function refreshStatus() {
        if (editIndex < 0) {
            bdStatus.text = "";
            bdStatus.ok = false;
            return;
        }
        const problems = backend.checkInstallation(editIndex);
        bdStatus.ok = problems.length === 0;
        // A game folder the rules refuse is told as that, not as a missing file.
        const folderRefusal = bdStatus.ok ? "" : backend.gameDirRefusal();
        bdStatus.text = PathBreaks.atSeparators(
                    bdStatus.ok ? Loc.t.build.status.ready
                                : folderRefusal !== "" ? folderRefusal
                                                       : Placeholders.fill(Loc.t.build.error.missingFiles,
                                                                           problems.length, problems[0]));
    }

    function askRemove(index) {
        const info = backend.customBuildRemovalInfo(index);
        if (!info || !info.name)
            return;
        removeConfirm.buildIndex = index;
        removeConfirm.buildName = info.name;
        removeConfirm.hasArchive = info.hasArchive === true;
        removeConfirm.active = info.active === true;
        removeConfirm.lastOne = info.lastOne === true;
        removeConfirm.gameDir = info.gameDir || "";
        removeConfirm.keptFiles = info.keptFiles || "";
        removeConfirm.open();
    }

    function performRemove(index) {
        backend.removeCustomBuild(index);
        selectBuild(Math.min(index, backend.customBuildNames.length - 1));
    }

    function addBuild() {
        selectBuild(backend.addNumberedBuild());
    }

    implicitWidth: 880
    implicitHeight: 600
    title: Loc.t.common.title.customBuilds
    initialFocus: buildList
    enabled: !backend.seasonalInstalling

    onAboutToShow: {
        backend.refreshVersionCatalog();
        selectBuild(backend.customBuildNames.length === 0 ? -1
                                                          : Math.max(0, backend.activeBuildIndex));
    }

    Connections {
        target: dialog.backend

        function onInstalledVersionsChanged() {
            dialog.refreshStatus();
        }
    }

    contentItem: Item {
        Item {
            id: listPane

            objectName: "listPane"
            width: 260
            height: parent.height
            enabled: !dialog.backend.switching

            ListView {
                id: buildList

                // Whether the keys stand on the edited row's bin rather than on the row.
                property bool onBin: false

                function selectByKey(index) {
                    if (index < 0 || index >= count)
                        return;
                    onBin = false;
                    dialog.selectBuild(index);
                    positionViewAtIndex(index, ListView.Contain);
                }

                objectName: "buildList"
                anchors.fill: parent
                anchors.margins: 8
                anchors.bottomMargin: addBuildRow.height + 16
                spacing: 2
                clip: true
                model: dialog.backend.customBuildNames
                // The edited row is the current one, which a screen reader hears as focused.
                currentIndex: dialog.editIndex
                activeFocusOnTab: true
                Accessible.role: Accessible.List
                Accessible.name: dialog.title
                onActiveFocusChanged: onBin = false
                // Up and Down choose the build, Right and Left go to its bin and
                // back, where Space, Return or Enter ask to remove it, as Delete does.
                Keys.onUpPressed: selectByKey(dialog.editIndex - 1)
                Keys.onDownPressed: selectByKey(dialog.editIndex + 1)
                Keys.onRightPressed: onBin = dialog.editIndex >= 0
                Keys.onLeftPressed: onBin = false
                Keys.onDeletePressed: dialog.askRemove(dialog.editIndex)
                Keys.onPressed: event => {
                    if (onBin && (event.key === Qt.Key_Space || event.key === Qt.Key_Return
                                  || event.key === Qt.Key_Enter)) {
                        event.accepted = true;
                        dialog.askRemove(dialog.editIndex);
                    }
                }

                ScrollIndicator.vertical: ScrollIndicator {}

                delegate: Rectangle {
                    id: buildRow

                    required property int index
                    required property string modelData
                    readonly property bool keyed: buildList.activeFocus && index === dialog.editIndex
                    readonly property bool lit: index === dialog.editIndex || rowHover.hovered

                    width: ListView.view.width
                    height: 40
                    radius: 5
                    color: lit ? Theme.accent : Theme.plate
                    Accessible.role: Accessible.ListItem
                    Accessible.name: modelData
                    Accessible.description: activeBadge.visible ? activeBadge.text : ""
                    Accessible.selected: index === dialog.editIndex

                    HoverHandler {
                        id: rowHover
                    }

                    MouseArea {
                        anchors.fill: parent
                        onClicked: dialog.selectBuild(buildRow.index)
                    }

                    Text {
                        anchors.left: parent.left
                        anchors.leftMargin: 8
                        anchors.right: activeBadge.visible ? activeBadge.left : trash.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: buildRow.modelData
                        textFormat: Text.PlainText
                        color: "white"
                        font.pixelSize: 13
                        elide: Text.ElideRight
                    }

                    Text {
                        id: activeBadge

                        objectName: "activeBadge"
                        anchors.right: trash.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        visible: buildRow.index === dialog.backend.activeBuildIndex
                        text: Loc.t.build.label.active
                        color: buildRow.lit ? "white" : Theme.accent
                        font.pixelSize: 10
                    }

                    RowIcon {
                        id: trash

                        objectName: "trash"
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        source: "images/Trash.svg"
                        visible: rowHover.hovered || buildRow.keyed
                        keyFocus: buildRow.keyed && buildList.onBin
                        name: Loc.t.common.button.remove
                        onClicked: dialog.askRemove(buildRow.index)
                    }
                }
            }

            FocusRing {
                anchors.fill: buildList
                visible: buildList.activeFocus
            }

            KeyedButton {
                id: addBuildRow

                objectName: "addBuildRow"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 8
                height: 34
                text: Loc.t.build.button.new
                onClicked: dialog.addBuild()

                contentItem: Text {
                    text: addBuildRow.text
                    color: Theme.accent
                    font.pixelSize: 12
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }

                background: Rectangle {
                    radius: 5
                    color: addBuildRow.pressed ? Theme.rowLit : "transparent"

                    FocusRing {
                        visible: addBuildRow.visualFocus
                    }
                }
            }
        }

        Rectangle {
            id: divider

            x: listPane.width
            width: 1
            height: parent.height
            color: Theme.separator
        }

        Flickable {
            id: editor

            objectName: "editor"
            anchors.left: divider.right
            anchors.right: parent.right
            height: parent.height
            enabled: dialog.editIndex >= 0 && !dialog.backend.switching
            opacity: enabled ? 1.0 : 0.4
            clip: true
            contentHeight: editorColumn.height + 40
            boundsBehavior: Flickable.StopAtBounds

            ScrollIndicator.vertical: ScrollIndicator {}

            Column {
                id: editorColumn

                x: 20
                y: 20
                width: editor.width - 40
                spacing: 12

                LabelledField {
                    id: bdName

                    objectName: "bdName"
                    width: parent.width
                    label: Loc.t.build.label.name
                    placeholder: Loc.t.build.placeholder.name
                    onEditingFinished: dialog.commitText(bdName, "name")
                }

                LabelledField {
                    id: bdServer

                    objectName: "bdServer"
                    width: parent.width
                    label: Loc.t.build.label.serverAddress
                    placeholder: Loc.t.build.placeholder.serverAddress
                    onEditingFinished: dialog.commitServer()
                }

                Caption {
                    text: Loc.t.common.label.minecraftVersion
                }

                ChooserField {
                    id: bdMinecraft

                    property string selectedId: ""

                    objectName: "bdMinecraft"
                    Accessible.name: Loc.t.common.label.minecraftVersion
                    width: parent.width
                    height: 36
                    text: selectedId !== "" ? selectedId : Loc.t.build.button.pickVersion
                    chosen: selectedId !== ""
                    font.pixelSize: 13
                    valueText.objectName: "versionText"
                    // The build takes the new version before the loader rows look for
                    // their lists, so whatever they commit next belongs to it.
                    onSelectedIdChanged: {
                        dialog.commit({ minecraftVersion: selectedId });
                        loaderPanel.setGameVersion(selectedId);
                    }
                    onClicked: versionPicker.openFor(selectedId)
                }

                Caption {
                    text: Loc.t.build.label.modLoader
                }

                Column {
                    id: loaderPanel

                    readonly property var rows: [bdForge, bdFabric, bdNeoForge, bdQuilt]

                    function applyBuild(loader, loaderVersion) {
                        for (const row of rows)
                            row.applyBuild(loader, loaderVersion);
                    }

                    function selectedRow() {
                        return rows.find(row => row.checked) || null;
                    }

                    function keepOnly(kept) {
                        for (const row of rows) {
                            if (row !== kept)
                                row.applyBuild("", "");
                        }
                    }

                    function commitSelection() {
                        const row = selectedRow();
                        dialog.commit({ loader: row ? row.loaderKey : "",
                                        loaderVersion: row ? row.selectedVersion : "" });
                    }

                    function setGameVersion(version) {
                        for (const row of rows)
                            row.gameVersion = version;
                    }

                    objectName: "loaderPanel"
                    width: parent.width
                    spacing: 8
                    Component.onCompleted: {
                        for (const row of rows) {
                            row.userChecked.connect(() => keepOnly(row));
                            row.changed.connect(commitSelection);
                        }
                    }

                    LoaderRow {
                        id: bdForge

                        objectName: "bdForge"
                        backend: dialog.backend
                        width: loaderPanel.width
                        loaderKey: "forge"
                        title: Loc.t.loader.name.forge
                    }
                    LoaderRow {
                        id: bdFabric

                        objectName: "bdFabric"
                        backend: dialog.backend
                        width: loaderPanel.width
                        loaderKey: "fabric"
                        title: Loc.t.loader.name.fabric
                    }
                    LoaderRow {
                        id: bdNeoForge

                        objectName: "bdNeoForge"
                        backend: dialog.backend
                        width: loaderPanel.width
                        loaderKey: "neoforge"
                        title: Loc.t.loader.name.neoforge
                    }
                    LoaderRow {
                        id: bdQuilt

                        objectName: "bdQuilt"
                        backend: dialog.backend
                        width: loaderPanel.width
                        loaderKey: "quilt"
                        title: Loc.t.loader.name.quilt
                    }
                }

                Text {
                    id: bdStatus

                    property bool ok: false

                    objectName: "bdStatus"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: PathBreaks.plain(text)
                    width: parent.width
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: ok ? "#8fbf5a" : Theme.warning
                }
            }
        }
    }

    footerItems: Row {
        anchors.centerIn: parent
        spacing: 12

        DarkButton {
            objectName: "closeButton"
            width: 120
            text: Loc.t.common.button.close
            enabled: !dialog.backend.switching
            onClicked: dialog.close()
        }
        DarkButton {
            objectName: "installButton"
            width: 140
            text: Loc.t.common.button.install
            enabled: dialog.editIndex >= 0 && !dialog.backend.busy
            onClicked: dialog.backend.installCustomBuild(dialog.editIndex)
        }
        DarkButton {
            objectName: "makeActiveButton"
            width: 170
            text: Loc.t.build.button.makeActive
            face: Theme.accent
            pressedFace: Theme.accentPressed
            // Nothing to make active is no call to act.
            disabledFace: dialog.editIndex >= 0 ? face : Theme.button
            // The build it made active stays so: the keys go back to the list.
            keysHeir: buildList
            enabled: dialog.editIndex >= 0 && dialog.editIndex !== dialog.backend.activeBuildIndex
                     && !dialog.backend.busy
            onClicked: dialog.backend.activeBuildIndex = dialog.editIndex
        }
    }

    VersionPickerDialog {
        id: versionPicker

        objectName: "versionPicker"
        backend: dialog.backend
        parent: dialog.parent
        onVersionChosen: versionId => bdMinecraft.selectedId = versionId
    }

    ConfirmRemoval {
        id: removeConfirm

        property int buildIndex: -1
        property string buildName: ""
        property bool hasArchive: false
        property bool active: false
        property bool lastOne: false
        property string gameDir: ""
        property string keptFiles: ""

        objectName: "removeConfirm"
        parent: dialog.parent
        title: Loc.t.build.title.removeConfirm
        lines: [
            { text: Placeholders.fill(Loc.t.build.hint.removeIrreversible, buildName),
              color: "white", size: 13 },
            { text: Loc.t.build.warning.archiveGoesToo, shown: hasArchive },
            { text: Placeholders.fill(Loc.t.build.warning.removingActive, gameDir),
              shown: active && !lastOne },
            { text: Placeholders.fill(Loc.t.build.hint.removingLast, gameDir),
              color: Theme.secondary, shown: lastOne },
            { text: Placeholders.fill(Loc.t.build.hint.keptFilesStay, keptFiles),
              color: Theme.secondary, shown: keptFiles !== "" }
        ]
        onClosed: buildIndex = -1
        onRemoveClicked: {
            const index = buildIndex;
            const name = buildName;
            close();
            // The list may have changed while the question was open: only the
            // build it was asked for is removed.
            if (index >= 0 && dialog.backend.customBuildNames[index] === name)
                dialog.performRemove(index);
        }
    }
}
