import QtQuick
import QtTest
import Hollowmere
import "doubles"

// The launcher with the keyboard alone: Tab walks the forms in reading order
// and rings what it reaches in the accent colour; Return and Enter submit the
// profile and settings forms, Escape still cancels them.
Item {
    MainWindowCase {
        readonly property color accent: "#91B315"

        name: "Keyboard"

        // The name of the control that has the focus: a labelled field by its own.
        function focused() {
            const item = window.activeFocusItem;
            if (item === null)
                return "";
            return item.objectName === "field" ? item.parent.objectName : item.objectName;
        }

        // Whether the pixel 2 to 3 px left of the item's left edge, half way
        // down, has the accent colour.
        function accentLeftOf(item) {
            const at = item.mapToItem(window.contentItem, -2.5, item.height / 2);
            const drawn = grabImage(window.contentItem).pixel(Math.floor(at.x), Math.floor(at.y));
            return Math.abs(drawn.r - accent.r) + Math.abs(drawn.g - accent.g) + Math.abs(drawn.b - accent.b) < 0.03;
        }

        function type(text) {
            for (const character of text)
                keyClick(character);
        }

        function tabTo(name, limit) {
            for (let step = 0; step < limit && focused() !== name; ++step)
                keyClick(Qt.Key_Tab);
            compare(focused(), name);
        }

        function test_tabOrder_data() {
            const hosted = () => window.dialogs();
            return [
                { tag: "add profile", open: () => { hosted().addProfile.open(); return hosted().addProfile; },
                  order: ["pfLogin", "pfPassword", "pfAuth", "cancelButton", "acceptButton", "pfName"],
                  prepare: dialog => child("pfAuth", dialog).currentIndex = 1 },
                { tag: "settings", open: () => { hosted().settings.load(); return hosted().settings; },
                  order: ["stGameDir", "stJavaPath", "javaRuntimeBox", "stMinMemory", "stMaxMemory",
                          "stWidth", "stHeight", "stJvmArgs", "stFullscreen", "cancelButton", "acceptButton",
                          "stLanguage", "stGameDir"] },
                { tag: "settings with a Java build", open: () => { hosted().settings.load(); return hosted().settings; },
                  order: ["stGameDir", "stJavaPath", "javaRuntimeBox", "clearJava", "stMinMemory"],
                  prepare: dialog => dialog.javaRuntimeId = "java-21" }
            ];
        }

        function test_tabOrder(data) {
            const dialog = data.open();
            tryCompare(dialog, "opened", true);
            if (data.prepare)
                data.prepare(dialog);
            const walked = [];
            for (const expected of data.order) {
                keyClick(Qt.Key_Tab);
                walked.push(focused());
            }
            compare(walked, data.order);
            dialog.close();
            tryCompare(dialog, "visible", false);
        }

        // A button reached by Tab wears a ring of the accent colour just outside
        // it, on a dark face and on an accent one alike.
        function test_focusRing() {
            const settings = window.dialogs().settings;
            settings.load();
            tryCompare(settings, "opened", true);
            for (const name of ["cancelButton", "acceptButton"]) {
                const button = child(name, settings);
                verify(!accentLeftOf(button), name);
                tabTo(name, 14);
                tryVerify(() => accentLeftOf(button), 1000, name);
            }
            keyClick(Qt.Key_Escape);
            tryCompare(settings, "visible", false);
            compare(backend.callsOf("updateSettings"), []);
        }

        // On the main window too.
        function test_mainWindowRing() {
            const play = child("playButton");
            verify(!accentLeftOf(play));
            tabTo("playButton", 10);
            tryVerify(() => accentLeftOf(play));
        }

        // Return and Enter press the main window's buttons; a dialog opens on its
        // first stop, ringed where a ring is its sign, and gives the focus back.
        function test_mainButtonsByEnter_data() {
            return [
                { tag: "play", name: "playButton", key: Qt.Key_Return, call: "launchGame" },
                { tag: "folder", name: "folderButton", key: Qt.Key_Enter, call: "openMinecraftFolder" },
                { tag: "settings", name: "settingsButton", key: Qt.Key_Return, first: "stLanguage",
                  dialog: () => window.dialogs().settings, keys: [Qt.Key_Down], then: settings => {
                        const box = child("stLanguage", settings);
                        compare([box.currentIndex, box.Accessible.description], [1, box.displayText]);
                    } },
                { tag: "server refused", name: "buildButton", key: Qt.Key_Return, first: "buildList",
                  dialog: () => window.buildsDialog, keys: [Qt.Key_Down], then: builds => {
                        backend.serverRefusals = { "a:0": "No port" };
                        tabTo("bdServer", 6);
                        type("a:0");
                        keyClick(Qt.Key_Tab);
                        compare(findChild(child("bdServer", builds), "field").Accessible.description, "No port");
                    } },
                { tag: "versions", name: "launcherVersion", key: Qt.Key_Enter, first: "channel_release",
                  ringed: true, dialog: () => window.dialogs().versions },
                // The builds list is a stop of its own: Down chooses, and Right, Return reach the bin.
                { tag: "builds", name: "buildButton", key: Qt.Key_Return, first: "buildList", ringed: true,
                  dialog: () => window.buildsDialog, keys: [Qt.Key_Down, Qt.Key_Right, Qt.Key_Return],
                  then: builds => {
                        const question = findChild(builds, "removeConfirm");
                        tryCompare(question, "opened", true);
                        compare([builds.editIndex, question.buildName], [1, "B"]);
                        // Opened again after a walk onto Remove, it stands on Cancel: Return keeps the build.
                        tabTo("confirmRemove", 3);
                        for (const key of [Qt.Key_Escape, Qt.Key_Delete])
                            keyClick(key);
                        tryVerify(() => question.opened && child("cancelRemove", question).visualFocus);
                        keyClick(Qt.Key_Return);
                        tryCompare(question, "visible", false);
                        compare(backend.callsOf("removeCustomBuild"), []);
                    } },
                { tag: "seasonal", name: "seasonsButton", key: Qt.Key_Enter, first: "entryList", ringed: true,
                  dialog: () => window.seasonalDialog }
            ];
        }

        function test_mainButtonsByEnter(data) {
            if (data.keys)
                backend.builds = [{ name: "A" }, { name: "B" }];
            const button = child(data.name);
            button.forceActiveFocus(Qt.TabFocusReason);
            keyClick(data.key);
            if (data.call)
                return compare(backend.callsOf(data.call).length, 1);
            tryCompare(data.dialog(), "opened", true);
            tryVerify(() => child(data.first, data.dialog()).activeFocus, 1000, focused());
            if (data.ringed)
                tryVerify(() => accentLeftOf(window.activeFocusItem));
            for (const key of data.keys || [])
                keyClick(key);
            if (data.then)
                data.then(data.dialog());
            keyClick(Qt.Key_Escape);
            tryCompare(data.dialog(), "visible", false);
            compare(window.activeFocusItem, button);
            verify(button.visualFocus);
        }

        // The open profile list: the keys walk the add strip and the rows, lit as
        // under the pointer, and reach each row's pencil and bin.
        function test_profileListByKeys_data() {
            return [
                { tag: "add strip", keys: [], act: Qt.Key_Return, opens: "addProfileDialog" },
                { tag: "pick", keys: [Qt.Key_Down, Qt.Key_Down], lit: 1, act: Qt.Key_Space, current: 1 },
                { tag: "edit", keys: [Qt.Key_Down, Qt.Key_Right], lit: 0, act: Qt.Key_Return,
                  opens: "editProfileDialog" },
                { tag: "remove", keys: [Qt.Key_Down, Qt.Key_Down, Qt.Key_Tab, Qt.Key_Tab], lit: 1,
                  act: Qt.Key_Enter, current: -1, removed: [[1]] }
            ];
        }

        function test_profileListByKeys(data) {
            backend.profiles = [{ name: "Steve" }, { name: "Alex" }];
            const box = child("profileBox");
            box.currentIndex = -1;
            box.forceActiveFocus(Qt.TabFocusReason);
            keyClick(Qt.Key_Space);
            tryCompare(box.popup, "opened", true);
            for (const key of data.keys)
                keyClick(key);
            const list = child("profileItemList", box.popup);
            if (data.lit !== undefined)
                tryVerify(() => list.itemAtIndex(data.lit)?.color === accent);
            keyClick(data.act);
            compare(backend.callsOf("removeProfile"), data.removed || []);
            if (data.current !== undefined)
                compare([box.currentIndex, box.popup.visible], [data.current, data.current < 0]);
            if (!data.opens)
                return;
            tryCompare(child(data.opens), "opened", true);
            keyClick(Qt.Key_Escape);
            tryCompare(child(data.opens), "visible", false);
            compare(window.activeFocusItem, box);
        }

        // The sign-in window keeps the keys: what the page hands on past its end comes back
        // to Cancel, ringed, and Shift+Tab there goes to the page, ringed; Escape cancels.
        function test_signInKeepsTheKeys_data() {
            return [{ tag: "on the page", escapeOn: "browser" }, { tag: "on Cancel", escapeOn: "cancelButton" }];
        }

        function test_signInKeepsTheKeys(data) {
            window.openMicrosoftLogin("about:blank");
            const signIn = window.microsoftLoginDialog;
            tryCompare(signIn, "opened", true);
            const browser = child("browser", signIn), cancel = child("cancelButton", signIn);
            tryVerify(() => browser.activeFocus);
            child("playButton").forceActiveFocus(Qt.TabFocusReason);
            tryVerify(() => cancel.activeFocus && accentLeftOf(cancel));
            keyClick(Qt.Key_Backtab);
            tryVerify(() => browser.activeFocus && accentLeftOf(browser));
            child(data.escapeOn, signIn).forceActiveFocus(Qt.TabFocusReason);
            keyClick(Qt.Key_Escape);
            tryCompare(signIn, "visible", false);
            compare(backend.callsOf("cancelMicrosoftLogin"), [[]]);
        }

        // Return in a field and Enter on the keypad submit a form; Escape drops it.
        function test_enterSubmits_data() {
            return [
                { tag: "add profile by Return", key: Qt.Key_Return, open: dialogs => {
                        dialogs.addProfile.open();
                        return dialogs.addProfile;
                    }, field: "pfName", typed: "Steve", call: "addProfile" },
                { tag: "edit profile by Enter", key: Qt.Key_Enter, open: dialogs => {
                        dialogs.editProfile.openFor(0);
                        return dialogs.editProfile;
                    }, field: "epName", typed: "Alex2", call: "updateProfile" },
                { tag: "settings by Return", key: Qt.Key_Return, open: dialogs => {
                        dialogs.settings.load();
                        return dialogs.settings;
                    }, field: "stJvmArgs", typed: "-Xss2M", call: "updateSettings" },
                { tag: "settings by Escape", key: Qt.Key_Escape, open: dialogs => {
                        dialogs.settings.load();
                        return dialogs.settings;
                    }, field: "stJvmArgs", typed: "-Xss2M", call: "updateSettings", dropped: true }
            ];
        }

        function test_enterSubmits(data) {
            backend.profiles = [{ name: "Alex", authType: "offline" }];
            const dialog = data.open(window.dialogs());
            tryCompare(dialog, "opened", true);
            tabTo(data.field, 14);
            window.activeFocusItem.selectAll();
            type(data.typed);
            keyClick(data.key);
            tryCompare(dialog, "visible", false);
            const calls = backend.callsOf(data.call);
            if (data.dropped) {
                compare(calls, []);
            } else {
                compare(calls.length, 1);
                verify(JSON.stringify(calls[0]).includes(data.typed), JSON.stringify(calls[0]));
            }
        }

        // The builds dialog's game-version box is reached by Tab, lit, and opens
        // the version picker on Space, where the keys stay in the search field while
        // Down lights a row, which the field's description tells with its state.
        function test_versionBoxByKeyboard() {
            backend.builds = [{ name: "Vanilla", minecraftVersion: "1.21" }];
            backend.versionCatalog = [{ id: "1.20", label: "1.20", category: "release", installed: true, search: "1.20" }];
            backend.activeBuildIndex = 0;
            window.openBuilds();
            const builds = window.buildsDialog;
            tryCompare(builds, "opened", true);
            const box = child("bdMinecraft", builds);
            compare(box.border.color, Qt.color("#444444"));
            tabTo("bdMinecraft", 6);
            compare(box.border.color, accent);
            keyClick(Qt.Key_Space);
            const picker = findChild(builds, "versionPicker");
            tryCompare(picker, "opened", true);
            keyClick(Qt.Key_Down);
            compare([focused(), child("searchField", picker).Accessible.description], ["searchField", Loc.t.version.status.installedRow.arg("1.20")]);
            picker.close();
            tryCompare(picker, "visible", false);
        }
    }
}
