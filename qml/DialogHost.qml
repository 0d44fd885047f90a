import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Hollowmere

// The main window's dialogs that its first frame does not show: the profile
// dialogs, the two-factor prompt, the settings with their Java runtime picker and
// the launcher's releases. The window makes this host once that frame is out, so
// neither the dialogs nor the types they are built of are loaded before it.
Item {
    id: host

    required property var backend
    required property var updates
    // The window's profile selector: a profile added here becomes its choice.
    required property ComboBox profileBox

    readonly property alias settings: settingsDialog
    readonly property alias javaPicker: javaPicker
    readonly property alias versions: launcherVersions
    readonly property alias addProfile: addProfileDialog
    readonly property alias editProfile: editProfileDialog
    readonly property alias twoFactor: twoFactorDialog

    // The account kinds that the profile dialogs offer, keyed as the backend
    // stores them.
    function accountKinds(withMicrosoft) {
        const labels = Loc.t.profile.authTypes;
        const kinds = [{ key: "offline", label: labels[0] }, { key: "elyby", label: labels[1] }];
        return withMicrosoft ? kinds.concat([{ key: "microsoft", label: labels[2] }]) : kinds;
    }

    FormDialog {
        id: addProfileDialog

        objectName: "addProfileDialog"
        initialFocus: pfName
        title: Loc.t.profile.title.new
        acceptText: Loc.t.common.button.add

        function clear() {
            pfName.text = "";
            pfLogin.text = "";
            pfPassword.text = "";
            pfAuth.currentIndex = 0;
        }

        onAccepted: {
            const type = pfAuth.currentValue;
            if (pfName.text.trim() !== "") {
                host.backend.addProfile(pfName.text, pfLogin.text, pfPassword.text, type);
                const added = host.backend.profileNames.length - 1;
                host.profileBox.currentIndex = added;
                if (type === "microsoft")
                    host.backend.startMicrosoftLogin(added);
            }
            clear();
        }
        onRejected: clear()

        FormField {
            id: pfName

            objectName: "pfName"
            focus: true
            placeholderText: Loc.t.profile.placeholder.name
            Accessible.name: placeholderText
        }
        FormField {
            id: pfLogin

            objectName: "pfLogin"
            visible: pfAuth.currentValue !== "microsoft"
            placeholderText: Loc.t.profile.placeholder.login
            Accessible.name: placeholderText
        }
        NameWarning {
            objectName: "pfNameWarning"
            backend: host.backend
            name: pfName.text
            login: pfLogin.text
            kind: pfAuth.currentValue
        }
        FormField {
            id: pfPassword

            objectName: "pfPassword"
            visible: pfAuth.currentValue === "elyby"
            echoMode: TextInput.Password
            placeholderText: Loc.t.profile.placeholder.elyPassword
            Accessible.name: placeholderText
        }
        DarkCombo {
            id: pfAuth

            objectName: "pfAuth"
            Accessible.name: Loc.t.profile.label.authType
            x: 20
            width: parent.width - 40
            height: 36
            textRole: "label"
            valueRole: "key"
            model: host.accountKinds(host.backend.microsoftAvailable)
        }
    }

    FormDialog {
        id: editProfileDialog

        property int editIndex: -1
        property bool msProfile: false
        property bool msLinked: false
        property string msName: ""

        function openFor(index) {
            const profile = host.backend.profileAt(index);
            editIndex = index;
            epName.text = profile.name || "";
            epLogin.text = profile.login || "";
            epPassword.text = profile.password || "";
            msProfile = profile.authType === "microsoft";
            // The list holds the Microsoft kind by now; any other kind reads as offline.
            epAuth.currentIndex = Math.max(0, epAuth.indexOfValue(profile.authType));
            msLinked = profile.hasMicrosoftSession === true;
            msName = profile.resolvedName || "";
            host.profileBox.popup.close();
            open();
        }

        function forget() {
            editIndex = -1;
            epName.text = "";
            epLogin.text = "";
            epPassword.text = "";
        }

        objectName: "editProfileDialog"
        initialFocus: epName
        title: Loc.t.profile.title.edit
        acceptText: Loc.t.common.button.ok

        onAccepted: {
            if (editIndex >= 0 && epName.text.trim() !== "")
                host.backend.updateProfile(editIndex, epName.text, epLogin.text,
                                             epPassword.text, epAuth.currentValue);
            forget();
        }
        onRejected: forget()

        FormField {
            id: epName

            objectName: "epName"
            focus: true
            placeholderText: Loc.t.profile.placeholder.name
            Accessible.name: placeholderText
        }
        FormField {
            id: epLogin

            objectName: "epLogin"
            visible: epAuth.currentValue !== "microsoft"
            placeholderText: Loc.t.profile.placeholder.login
            Accessible.name: placeholderText
        }
        NameWarning {
            objectName: "epNameWarning"
            backend: host.backend
            name: epName.text
            login: epLogin.text
            kind: epAuth.currentValue
        }
        FormField {
            objectName: "epMsLogin"
            visible: epAuth.currentValue === "microsoft" && editProfileDialog.msName !== ""
            readOnly: true
            text: editProfileDialog.msName
            Accessible.name: Loc.t.profile.placeholder.login
            focusedBorder: Theme.fieldBorder
        }
        FormField {
            id: epPassword

            objectName: "epPassword"
            visible: epAuth.currentValue === "elyby"
            echoMode: TextInput.Password
            placeholderText: Loc.t.profile.placeholder.elyPassword
            Accessible.name: placeholderText
        }
        DarkCombo {
            id: epAuth

            objectName: "epAuth"
            Accessible.name: Loc.t.profile.label.authType
            x: 20
            width: parent.width - 40
            height: 36
            textRole: "label"
            valueRole: "key"
            model: host.accountKinds(host.backend.microsoftAvailable
                                       || editProfileDialog.msProfile)
        }
        Column {
            x: 20
            width: parent.width - 40
            spacing: 8
            visible: epAuth.currentValue === "microsoft"

            Text {
                objectName: "msStatus"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: editProfileDialog.msLinked ? Loc.t.auth.status.signedIn
                                                 : Loc.t.auth.status.signedOut
                color: editProfileDialog.msLinked ? Theme.accent : Theme.caption
                font.pixelSize: 13
            }

            DarkButton {
                objectName: "msSignIn"
                width: parent.width
                height: 34
                face: Theme.accent
                pressedFace: Theme.accentPressed
                fadeWhenDisabled: false
                // These two labels are the same in every language.
                text: editProfileDialog.msLinked ? "Войти заново" : "Войти в Microsoft"
                enabled: host.backend.microsoftAvailable
                onClicked: {
                    const index = editProfileDialog.editIndex;
                    host.backend.updateProfile(index, epName.text, epLogin.text,
                                                 epPassword.text, "microsoft");
                    editProfileDialog.close();
                    host.backend.startMicrosoftLogin(index);
                }
            }
        }
    }

    FormDialog {
        id: twoFactorDialog

        property string profileName: ""

        function ask(name) {
            profileName = name;
            twoFactorCode.text = "";
            open();
        }

        objectName: "twoFactorDialog"
        initialFocus: twoFactorCode
        title: Loc.t.auth.ely.title.twoFactor
        titleSize: 15
        acceptText: Loc.t.common.button.signIn
        // Only the buttons and Enter in the code field close it.
        closePolicy: Popup.NoAutoClose
        // The backend trims and checks the code itself. Cancel calls the launch off
        // through the window, which tells it.
        onAccepted: host.backend.submitTwoFactorCode(twoFactorCode.text)

        Text {
            objectName: "twoFactorHint"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            x: 20
            width: parent.width - 40
            text: Loc.t.auth.ely.hint.enterCode.arg(twoFactorDialog.profileName)
            textFormat: Text.PlainText
            color: Theme.caption
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
        FormField {
            id: twoFactorCode

            objectName: "twoFactorCode"
            focus: true
            placeholderText: "000000"
            inputMethodHints: Qt.ImhDigitsOnly
            Accessible.name: Loc.t.auth.ely.label.code
        }
    }

    SettingsDialog {
        id: settingsDialog

        objectName: "settingsDialog"
        backend: host.backend
        onJavaRuntimeWanted: (runtimeId, requiredMajor) => {
            javaPicker.openFor(runtimeId, requiredMajor);
        }
    }

    JavaPickerDialog {
        id: javaPicker

        objectName: "javaPicker"
        backend: host.backend
        onRuntimeChosen: runtimeId => settingsDialog.javaRuntimeId = runtimeId
    }

    LauncherVersionsDialog {
        id: launcherVersions

        objectName: "launcherVersions"
        parent: T.Overlay.overlay
        updates: host.updates
    }

    // A text field of the dialogs, inset 20 px on each side of their body.
    component FormField: DarkField {
        x: 20
        width: parent.width - 40
        height: 36
    }

    // What the game and servers would do with the player name of a profile so
    // filled, as the player types; nothing when they take it.
    component NameWarning: Text {
        required property var backend
        property string name
        property string login
        property string kind

        x: 20
        width: parent.width - 40
        visible: text !== ""
        // Read again on a language switch, too.
        text: Loc.t ? backend.playerNameWarning(name, login, kind) : ""
        textFormat: Text.PlainText
        color: Theme.warning
        font.pixelSize: 11
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
