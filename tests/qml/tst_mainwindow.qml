import QtQuick
import QtTest
import Hollowmere
import "doubles"

Item {
    Component {
        id: sameLayout

        TextEdit {
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            readOnly: true
        }
    }

    MainWindowCase {
        name: "MainWindow"

        readonly property string red: "#cc3333"
        readonly property string green: "#4b7a1f"

        function test_startRefreshesTheOwnChannelOnce() {
            compare(startCalls, [["refresh", "release"]]);
        }

        // Looking for Java runs every candidate executable: nothing looks while
        // the window and its dialogs are made; the settings look when they open
        // and keep what they found.
        function test_javaLookedForWhenSettingsOpen() {
            compare(startBackendCalls.filter(call => call[0] === "detectedJava"), []);
            backend.javaLines = ["Java 17 — /usr/bin/java"];
            const settings = window.dialogs().settings;
            for (let opening = 0; opening < 2; ++opening) {
                mouseClick(child("settingsButton"));
                tryCompare(settings, "opened", true);
                settings.close();
                tryCompare(settings, "visible", false);
            }
            compare(backend.callsOf("detectedJava"), [[]]);
            compare(child("stJavaList", settings).text.replace(/[\u200B\u2060]/g, ""),
                    "Java 17 — /usr/bin/java");
        }

        // Each signal the window answers: the toast's text, colour and time, and calls.
        function test_signals_data() {
            const t = Loc.t;
            return [
                { tag: "launched", emit: () => backend.launched("Steve", "Vanilla", "mc.example"),
                  text: "Launched: Steve — Vanilla", color: green, time: 4000 },
                { tag: "placeholder in a name", emit: () => backend.launched("A%2", "B%1", ""),
                  text: "Launched: A%2 — B%1", color: green, time: 4000 },
                { tag: "progress", emit: () => backend.launchProgress("Fetching"), text: "Fetching",
                  color: "#3a5a8c", time: 0 },
                { tag: "markup stays text", emit: () => backend.launchError("<b>x</b><img src=y>"),
                  text: "<b>x</b><img src=y>", color: red, time: 8000 },
                { tag: "closed", emit: () => backend.gameFinished(0, false, "Closed"),
                  text: "Closed", color: "#555555", time: 4000 },
                // The end as the backend tells it, with the game's reason as plain text.
                { tag: "exit code", emit: () => backend.gameFinished(1, false, "Code 1\n<b>a</b>"),
                  text: "Code 1\n<b>a</b>", color: red, time: 4000 },
                { tag: "killed", emit: () => backend.gameFinished(9, true, "Signal 9"),
                  text: "Signal 9", color: red, time: 4000 },
                // Its time counts once the window the end brought back is shown.
                { tag: "killed while hidden", emit: () => {
                        window.hide();
                        backend.gameFinished(9, true, "Signal 9");
                        wait(4500);
                        window.show();
                        window.requestActivate();
                        tryVerify(() => resource(child("toast"), "toastTimer").running);
                    }, text: "Signal 9", color: red, time: 4000 },
                // A warning of the launch stays above what follows it for its own time.
                { tag: "launch warning", emit: () => [backend.launchWarning("No Java 17"),
                        backend.launchProgress("Looking…"), backend.launched("Steve", "Vanilla", "")],
                  text: "Launched: Steve — Vanilla", color: green, time: 4000,
                  shown: "No Java 17\nLaunched: Steve — Vanilla" },
                { tag: "signed in", emit: () => backend.microsoftLoginSucceeded("Alex"),
                  text: "Signed in: Alex", color: green, time: 4000 },
                { tag: "sign-in failed", emit: () => backend.microsoftLoginFailed("No Xbox"),
                  text: "No Xbox", color: red, time: 8000 },
                { tag: "imported", emit: () => backend.gameDirImported("Old"),
                  text: t.build.status.imported.arg("Old"), color: green, time: 10000 },
                { tag: "seasonal", emit: () => backend.seasonalInstallFinished("autumn", "Autumn", ""),
                  text: t.seasonal.status.readyToLaunch.arg("Autumn"), color: green, time: 8000 },
                // The player's files kept show with the build's readiness, as long as they take to read.
                { tag: "seasonal with kept files", emit: () => backend.seasonalInstallFinished(
                        "autumn", "Autumn", "Your files are kept in /data/kept (2):\noptions.txt\n"
                        + "servers.dat".repeat(20)),
                  text: t.seasonal.status.readyToLaunch.arg("Autumn") + "\nYour files are kept in "
                        + "/data/kept (2):\noptions.txt\n" + "servers.dat".repeat(20),
                  color: green, time: 19140 },
                { tag: "self-update failed", emit: () => updates.installationFailed(""),
                  text: t.app.error.launcherInstall, color: red, time: 8000 },
                { tag: "self-update failed, why", emit: () => updates.installationFailed("503 busy"),
                  text: t.app.error.launcherInstallWhy.arg("503 busy"), color: red, time: 8000 },
                // The sign-in window's own failure, from the service's words.
                { tag: "sign-in window failed", emit: () => {
                        backend.microsoftLoginUrlReady("about:blank");
                        window.microsoftLoginDialog.failed("<b>denied</b>");
                        window.microsoftLoginDialog.close();
                    }, text: "<b>denied</b>", color: red, time: 6000 },
                { tag: "relogin", emit: () => backend.microsoftReloginRequired(2), text: "",
                  calls: [["startMicrosoftLogin", 2]] },
                { tag: "game output", emit: () => backend.gameOutput("[main] loading"), text: "" }
            ];
        }

        function test_signals(data) {
            data.emit();
            // The sign-in window asks about every address its browser reaches.
            compare(backend.calls.filter(call => call[0] !== "inspectMicrosoftRedirect"),
                    data.calls || []);
            const label = child("toastLabel");
            compare([child("toast").message, child("toast").visible], [data.text, data.text !== ""]);
            if (data.text === "")
                return;
            compare([label.textFormat, label.text.replace(/[\u200B\u2060]/g, "")],
                    [Text.PlainText, data.shown || data.text]);
            compare(child("toast").color, Qt.color(data.color));
            const timer = resource(child("toast"), "toastTimer");
            compare([timer.running, data.time ? timer.interval : 0], [data.time > 0, data.time]);
        }

        // A launch on its way can be called off from its progress line, and only a launch.
        function test_launchCancelledFromItsProgress_data() {
            return [
                { tag: "looking for Java", pending: true, busy: true, shown: true },
                { tag: "waiting for a code", pending: true, busy: false, shown: false },
                { tag: "another operation", pending: false, busy: true, shown: false }
            ];
        }

        function test_launchCancelledFromItsProgress(data) {
            backend.launchPending = data.pending;
            backend.busy = data.busy;
            backend.launchProgress("Looking for Java 17…");
            const cross = child("cancelLaunch");
            compare(cross.visible, data.shown);
            if (!data.shown)
                return;
            mouseClick(cross);
            compare(backend.callsOf("cancelPendingLaunch"), [[]]);
            compare([child("toast").message, child("toast").color],
                    [Loc.t.launch.status.cancelled, Qt.color("#555555")]);
        }

        // What holds the game's lock is named with its number, and ended from the window.
        function test_lockHoldersEndedFromTheWindow() {
            let ended = 0;
            compare(child("lockHolders").visible, false);
            // A program's name is shown as it stands, a placeholder in it too.
            backend.lockHolders = { processes: [{ pid: 4242, name: "helper %2" }], error: "",
                                    end: () => ++ended };
            verify(child("lockHolders").visible);
            verify(findChild(child("lockHolders"), "lockHolder").text.includes("helper %2 (pid 4242)"));
            mouseClick(findChild(child("lockHolders"), "endHolders"));
            compare(ended, 1);
        }

        function test_toastTimeAndPlace() {
            const toast = child("toast");
            window.showToast("stays", green, 0);
            wait(150);
            verify(toast.visible);
            compare([toast.y + toast.height, toast.width, toast.height],
                    [720 - 40, child("toastLabel").implicitWidth + 32, child("toastLabel").height + 20]);
            // A later toast replaces it with its own time; without one it is 4 s.
            window.showToast("goes", red, 100);
            tryCompare(toast, "visible", false);
            window.showToast("default", green);
            compare(resource(toast, "toastTimer").interval, 4000);
            // Above a progress panel; long texts wrap within the window.
            backend.switching = true;
            window.showToast("A long line ".repeat(40), red, 0);
            compare([toast.y + toast.height, toast.width, toast.x], [720 - 110, 1200, 40]);
            verify(child("toastLabel").lineCount > 1);
        }

        // A toast stays its time, and longer for a text that takes longer to read,
        // but not without end.
        function test_toastReadingTime_data() {
            return [
                { tag: "short", text: "Refused", time: 8000, shown: 8000 },
                { tag: "four lines", text: "The folder /home/player/games is refused.\n".repeat(4),
                  time: 8000, shown: 10080 },
                { tag: "very long", text: "x".repeat(5000), time: 4000, shown: 30000 },
                { tag: "long, at the default time", text: "z".repeat(100), shown: 6000 },
                { tag: "longer than asked", text: "Done", time: 10000, shown: 10000 },
                { tag: "progress stays", text: "y".repeat(500), time: 0, shown: 0 }
            ];
        }

        function test_toastReadingTime(data) {
            if (data.time === undefined)
                window.showToast(data.text, red);
            else
                window.showToast(data.text, red, data.time);
            const timer = resource(child("toast"), "toastTimer");
            compare([timer.running, timer.running ? timer.interval : 0], [data.shown > 0, data.shown]);
        }

        // A path too long for a line wraps between its folder names.
        function test_longPathWrapsAtSeparators() {
            window.width = 800;
            tryCompare(window.contentItem, "width", 800);
            const path = "/home/player/" + "folder-of-saved-files/".repeat(8) + "options.txt";
            window.showToast("Your files are kept in " + path, green, 0);
            // Laid out as the label lays it out, where the positions of the lines' starts show.
            const label = child("toastLabel");
            const layout = sameLayout.createObject(label, { width: label.width, text: label.text,
                                                            font: label.font });
            verify(layout.lineCount > 1);
            const lineHeight = layout.contentHeight / layout.lineCount;
            for (let line = 1; line < layout.lineCount; ++line) {
                const start = layout.positionAt(1, (line + 0.5) * lineHeight);
                const before = label.text.slice(0, start).replace(/[\u200B\u2060]/g, "");
                verify(before.endsWith("/") || before.endsWith(" "), before);
            }
            layout.destroy();
        }

        // The child of item drawn uppermost at x, y: the highest z, and of equal
        // ones the last.
        function topChildAt(item, x, y) {
            const hits = Array.from(item.children).map((child, order) => ({ child, order }))
                .filter(hit => hit.child.visible
                        && hit.child.contains(hit.child.mapFromItem(item, x, y)))
                .sort((a, b) => a.child.z - b.child.z || a.order - b.order);
            return hits.length > 0 ? hits[hits.length - 1].child : null;
        }

        // Beside the seasonal builds button a long toast wraps short of it;
        // above a progress panel it clears the button and takes the window's width.
        function test_toastClearsTheSeasonalButton_data() {
            return [{ tag: "opening size", width: 1280 }, { tag: "narrow", width: 700 },
                    { tag: "too narrow to pass it", width: 560 }];
        }

        function test_toastClearsTheSeasonalButton(data) {
            window.width = data.width;
            tryCompare(window.contentItem, "width", data.width);
            const toast = child("toast");
            const button = child("seasonsButton");
            window.showToast("A long line ".repeat(40), red, 0);
            verify(child("toastLabel").lineCount > 1);
            const clear = toast.x + toast.width <= button.x - 12
                    || toast.y + toast.height <= button.y - 12;
            verify(clear, JSON.stringify([toast.x, toast.y, toast.width, toast.height]));
            compare(toast.x, (data.width - toast.width) / 2);
            verify(toast.width >= Math.min(data.width - 80, 240));
        }

        // The toast stands above every dialog and its dimming: at its centre the
        // window's uppermost item is the toast, not the overlay that holds the dialogs.
        function test_toastAboveDialogs_data() {
            const dialogs = () => window.dialogs();
            return [
                { tag: "builds", open: () => { window.openBuilds(); return window.buildsDialog; } },
                { tag: "seasonal", open: () => { window.openSeasonal(); return window.seasonalDialog; } },
                { tag: "settings", open: () => { dialogs().settings.load(); return dialogs().settings; } },
                { tag: "java picker", open: () => {
                        dialogs().javaPicker.openFor("", 0);
                        return dialogs().javaPicker;
                    } },
                { tag: "launcher versions", open: () => {
                        dialogs().versions.open();
                        return dialogs().versions;
                    } },
                { tag: "two-factor", open: () => {
                        backend.twoFactorRequired("Steve");
                        return dialogs().twoFactor;
                    } }
            ];
        }

        function test_toastAboveDialogs(data) {
            const dialog = data.open();
            tryCompare(dialog, "opened", true);
            backend.launchError("Refused");
            const toast = child("toast");
            const centre = toast.mapToItem(window.contentItem, toast.width / 2, toast.height / 2);
            const top = topChildAt(window.contentItem, centre.x, centre.y);
            dialog.close();
            tryCompare(dialog, "visible", false);
            compare(top, toast);
        }

        // Work started in a dialog shows its progress above it and its dimming.
        function test_panelsAboveDialogs_data() {
            return test_toastAboveDialogs_data();
        }

        function test_panelsAboveDialogs(data) {
            backend.switching = true;
            const dialog = data.open();
            tryCompare(dialog, "opened", true);
            const panel = child("switchPanel");
            const centre = panel.mapToItem(window.contentItem, panel.width / 2, panel.height / 2);
            const top = topChildAt(window.contentItem, centre.x, centre.y);
            dialog.close();
            tryCompare(dialog, "visible", false);
            compare(top, panel);
        }

        // A panel over a dialog takes none of its presses: its cancel cross, where it
        // lies over the builds dialog in a small window, cancels nothing there.
        function test_panelOverADialogTakesNoPress() {
            backend.downloading = true;
            backend.builds = [{ name: "Vanilla" }];
            backend.activeBuildIndex = 0;
            window.width = 800;
            window.height = 600;
            tryCompare(window.contentItem, "height", 600);
            window.openBuilds();
            const builds = window.buildsDialog;
            tryCompare(builds, "opened", true);
            const cross = findChild(child("downloadPanel"), "cancel");
            const point = cross.mapToItem(window.contentItem, cross.width / 2, cross.height / 2);
            verify(builds.contentItem.parent.contains(builds.contentItem.parent.mapFromItem(window.contentItem,
                                                                                             point.x, point.y)));
            mouseClick(window.contentItem, point.x, point.y);
            compare(backend.callsOf("cancelDownload"), []);
            verify(builds.opened);
            builds.close();
            tryCompare(builds, "visible", false);
            mouseClick(window.contentItem, point.x, point.y);
            compare(backend.callsOf("cancelDownload"), [[]]);
        }

        // Whether two items of the window overlap on screen.
        function overlap(a, b) {
            const p = a.mapToItem(window.contentItem, 0, 0);
            const q = b.mapToItem(window.contentItem, 0, 0);
            return p.x < q.x + b.width && q.x < p.x + a.width && p.y < q.y + b.height
                    && q.y < p.y + a.height;
        }

        // A toast hides no button of an open dialog, and no control of the window
        // that starts work; it is a few lines high, shows the rest when clicked, and a
        // click dismisses it without reaching what lies beneath. Every toast has a time.
        function test_toastRules_data() {
            const dialogs = () => window.dialogs();
            const longText = "The game exited with an error (code 1).\n"
                    + "Exception in thread main: java.lang.OutOfMemoryError: Java heap space\n".repeat(6);
            const longTime = Math.min(longText.length * 60, 30000);
            const kept = "Your files that the launcher kept for build \"Autumn\" stay in "
                    + "/home/player/.local/share/Hollowmere/builds/3/kept-files.";
            const settings = () => {
                backend.settingsRefusal = "The minimum memory is above the maximum.";
                dialogs().settings.load();
                mouseClick(child("acceptButton", dialogs().settings));
                return dialogs().settings;
            };
            return [
                { tag: "refused Save", size: [1280, 720], open: settings,
                  emit: () => backend.launchError("The folder /tmp/a:b cannot hold the game."),
                  avoid: ["cancelButton", "acceptButton"], time: 8000 },
                { tag: "refused Save, 800 x 600", size: [800, 600], open: settings,
                  emit: () => backend.launchError(longText), avoid: ["cancelButton", "acceptButton"],
                  time: longTime },
                { tag: "seasonal build installed", size: [1280, 720], open: () => {
                        window.openSeasonal();
                        return window.seasonalDialog;
                    }, emit: () => backend.seasonalInstallFinished("autumn", "Autumn", kept),
                  avoid: ["closeButton", "refreshButton", "installButton"],
                  time: (Loc.t.seasonal.status.readyToLaunch.arg("Autumn") + "\n" + kept).length * 60 },
                { tag: "builds, 800 x 600", size: [800, 600], open: () => {
                        backend.builds = [{ name: "Empty" }];
                        window.openBuilds();
                        return window.buildsDialog;
                    }, emit: () => backend.launchError(longText),
                  avoid: ["closeButton", "installButton", "makeActiveButton"], time: longTime },
                { tag: "kept files after a removal", size: [1280, 720], open: () => {
                        backend.builds = [{ name: "Vanilla" }];
                        window.openBuilds();
                        return window.buildsDialog;
                    }, emit: () => backend.notice(kept),
                  avoid: ["closeButton", "installButton", "makeActiveButton"], time: 8000 },
                { tag: "game end, 800 x 600", size: [800, 600],
                  emit: () => backend.gameFinished(1, false, longText),
                  avoid: ["playButton", "profileBox", "buildButton", "folderButton", "settingsButton"],
                  time: longTime },
                { tag: "kept files, bare window", size: [1280, 720], emit: () => backend.notice(kept),
                  avoid: ["playButton", "profileBox", "buildButton", "seasonsButton"], time: 8000 },
                // A launch under way keeps its line and cross at a click, and is called off
                // from the keys: Escape, or Space on the cross reached by Tab.
                { tag: "launch under way, Escape", size: [1280, 720], launch: true,
                  emit: () => backend.launchProgress("Looking for Java 17…"),
                  avoid: ["playButton", "seasonsButton"], time: 0,
                  callOff: () => keyClick(Qt.Key_Escape) },
                { tag: "launch under way, wrapped, cross by Tab", size: [800, 600], launch: true,
                  emit: () => backend.launchProgress("Looking for Java 17 in /opt/".repeat(12)),
                  avoid: ["playButton"], time: 0, callOff: () => {
                        for (let tab = 0; tab < 12 && !child("cancelLaunch").activeFocus; ++tab)
                            keyClick(Qt.Key_Tab);
                        keyClick(Qt.Key_Space);
                        // The cross goes with the launch and leaves the keys to Play, ringed.
                        backend.busy = false;
                        verify(child("playButton").visualFocus);
                    } }
            ];
        }

        function test_toastRules(data) {
            window.width = data.size[0];
            window.height = data.size[1];
            tryCompare(window.contentItem, "height", data.size[1]);
            const dialog = data.open ? data.open() : null;
            if (dialog)
                tryCompare(dialog, "opened", true);
            backend.launchPending = backend.busy = data.launch === true;
            data.emit();
            const toast = child("toast");
            const label = child("toastLabel");
            verify(toast.visible);
            const timer = resource(toast, "toastTimer");
            compare([timer.running, timer.running ? timer.interval : 0], [data.time > 0, data.time]);
            verify(label.lineCount <= 3, label.lineCount);
            // Over a dialog its title stays readable.
            for (const name of data.avoid.concat(dialog ? ["title"] : [])) {
                const item = name === "title" ? dialog.header.titleLabel
                                              : dialog ? child(name, dialog) : child(name);
                verify(!overlap(toast, item), name + " " + JSON.stringify([toast.x, toast.y,
                                                                         toast.width, toast.height]));
            }
            const calls = backend.calls.length;
            // A message cut short opens whole at the first click and keeps a time.
            if (label.truncated) {
                mouseClick(toast);
                verify(label.lineCount > 3, label.lineCount);
                verify(!label.truncated);
                compare(timer.running, data.time > 0);
            }
            mouseClick(toast);
            compare(toast.visible, data.launch === true);
            compare(backend.calls.length, calls);
            if (data.launch) {
                verify(label.x + label.width <= child("cancelLaunch").x);
                data.callOff();
                compare(backend.callsOf("cancelPendingLaunch"), [[]]);
            }
            if (dialog) {
                verify(dialog.opened);
                dialog.close();
                tryCompare(dialog, "visible", false);
            }
        }

        function test_formatMb() {
            compare([0, 1000, 1572864, 104957599].map(window.formatMb), ["0.0", "0.0", "1.5", "100.1"]);
        }

        function test_panelsShow_data() {
            return [
                { tag: "idle", set: () => {}, download: false, switching: false },
                { tag: "download", set: () => backend.downloading = true, download: true,
                  switching: false },
                { tag: "self-update", set: () => updates.installing = true, download: true,
                  switching: false },
                { tag: "switch", set: () => backend.switching = true, download: false,
                  switching: true },
                { tag: "switch under self-update", set: () => updates.installing = backend.switching = true,
                  download: true, switching: false }
            ];
        }

        function test_panelsShow(data) {
            data.set();
            compare([child("downloadPanel").visible, child("switchPanel").visible],
                    [data.download, data.switching]);
        }

        function test_panelsContent() {
            const panel = child("downloadPanel");
            Object.assign(backend, { downloading: true, downloadVersion: "1.20.1", downloadProgress: 0.25,
                                     downloadStatus: "natives%2Flinux.jar" });
            compare([panel.title, panel.fraction, panel.status, panel.detail],
                    ["Downloading 1.20.1", 0.25, "natives%2Flinux.jar", ""]);
            Object.assign(backend, { downloadBytesDone: 1572864, downloadBytesTotal: 10485760 });
            compare(panel.detail, "natives%2Flinux.jar — 1.5 / 10.0 MB");
            panel.cancelRequested();
            compare(backend.callsOf("cancelDownload"), [[]]);
            // A self-update takes the panel over, and its cancel.
            Object.assign(updates, { installing: true, downloadProgress: 0.5 });
            compare([panel.fraction, panel.status, panel.detail],
                    [0.5, Loc.t.app.status.downloadingInstaller, ""]);
            panel.cancelRequested();
            compare([updates.calls, backend.callsOf("cancelDownload").length], [[["cancelDownload"]], 1]);

            const switchPanel = child("switchPanel");
            Object.assign(backend, { switchStage: "Restoring", switchProgress: 0.75, switchStatus: "saves" });
            compare([switchPanel.title, switchPanel.fraction, switchPanel.status, switchPanel.cancellable],
                    ["Restoring", 0.75, "saves", false]);
        }

        // Which buttons each state leaves enabled.
        function test_enablement_data() {
            return [
                { tag: "idle", set: () => {}, play: true, folder: true, builds: true, version: true },
                { tag: "busy", set: () => backend.busy = true, play: false, folder: true, builds: true,
                  version: false },
                { tag: "game running", set: () => backend.gameRunning = true, play: false, folder: true,
                  version: false },
                { tag: "switching", set: () => backend.switching = true, play: true, folder: true,
                  version: false },
                { tag: "seasonal", set: () => backend.seasonalInstalling = true, play: true, folder: true,
                  version: false },
                { tag: "self-update", set: () => updates.installing = true, play: false, folder: false,
                  version: true }
            ];
        }

        function test_enablement(data) {
            data.set();
            const faded = data.play ? 1.0 : 0.45;
            compare([child("playButton").enabled, child("playButton").contentItem.opacity],
                    [data.play, faded]);
            compare([child("profileBox").enabled, child("profileBox").opacity], [data.play, faded]);
            compare([child("folderButton").enabled, child("seasonsButton").enabled], [data.folder, data.folder]);
            compare([child("buildButton").enabled, child("buildButton").opacity],
                    [data.builds === true, data.builds ? 1.0 : 0.45]);
            compare([child("settingsButton").enabled, child("launcherVersion").enabled],
                    [data.play, data.version]);
        }

        // Both dialogs are made on first use, centred on the window; their buttons
        // stay lit while they are open.
        function test_dialogButtons() {
            compare(dialogsAtStart, [null, null]);
            const buildButton = child("buildButton");
            mouseClick(buildButton);
            const builds = window.buildsDialog;
            tryCompare(builds, "opened", true);
            compare([builds.x, builds.y], [200, 60]);
            compare(buildButton.background.color, Qt.color("#91B315"));
            verify(String(buildButton.background.children[0].source).endsWith("Asset_23.svg"));
            compare(backend.callsOf("refreshVersionCatalog"), [[]]);
            builds.close();
            tryCompare(buildButton.background, "color", Qt.color("#232323"));

            const seasonsButton = child("seasonsButton");
            mouseClick(seasonsButton);
            const seasons = window.seasonalDialog;
            tryCompare(seasons, "opened", true);
            compare([seasons.x, seasons.y, seasonsButton.background.color], [160, 80, Qt.color("#91B315")]);
            compare(backend.callsOf("refreshSeasonalCatalog"), [[false]]);
        }

        function test_layout_data() {
            return [{ tag: "opening size", width: 1280, height: 720 },
                    { tag: "resized", width: 900, height: 1000 }];
        }

        function test_layout(data) {
            window.width = data.width;
            window.height = data.height;
            tryCompare(window.contentItem, "height", data.height);
            const box = item => [item.x, item.y, item.width, item.height];
            const play = child("playButton");
            const left = (data.width - 335) / 2;
            const top = (data.height - 170) / 2;
            compare(box(play), [left, top, 335, 170]);
            compare(box(child("profileBox")), [left, top + 176, 146, 42]);
            compare(box(child("buildButton")), [left + 335 - 183, top + 176, 183, 42]);
            compare(box(child("folderButton")), [left + 335 - 183 - 59, top + 223, 70, 40]);
            compare(box(child("settingsButton")), [left + 335 - 183 - 59 + 78, top + 223, 70, 40]);
            compare(box(child("seasonsButton")), [data.width - 207, data.height - 66, 183, 42]);
            compare([child("launcherVersion").x, child("launcherVersion").y,
                     child("launcherVersion").height], [8, 8, 30]);
            for (const name of ["downloadPanel", "switchPanel"])
                compare(box(child(name)), [24, data.height - 96, 320, 72]);
        }

        function test_versionBadges_data() {
            return [
                { tag: "release", channel: "release", latest: "", badge: false },
                { tag: "rc", channel: "rc", latest: "1.2.0-rc1", badge: true, text: "RC", color: "#c08a1e" },
                { tag: "dev", channel: "dev", latest: "", badge: true, text: "DEV", color: "#b03a3a" }
            ];
        }

        function test_versionBadges(data) {
            Object.assign(updates, { channel: data.channel, latest: data.latest });
            const badge = child("channelBadge");
            compare(badge.visible, data.badge);
            if (data.badge)
                compare([badge.children[0].text, badge.color], [data.text, Qt.color(data.color)]);
            const fresh = child("newVersionBadge");
            const version = child("launcherVersion");
            compare([fresh.visible, fresh.x], [data.latest !== "", version.x + version.width + 6]);
            fuzzyCompare(fresh.y + fresh.height / 2, version.y + version.height / 2, 0.5);
        }

        function test_play() {
            const play = child("playButton");
            // No profile and no build: the backend is asked all the same and refuses.
            mouseClick(play);
            backend.profiles = [{ name: "Steve" }, { name: "Alex" }];
            child("profileBox").currentIndex = 1;
            backend.activeBuildIndex = 3;
            mousePress(play);
            verify(String(play.contentItem.source).endsWith("Play_pressed.svg"));
            mouseRelease(play);
            verify(String(play.contentItem.source).endsWith("Play_Active.svg"));
            backend.busy = true;
            mouseClick(play);
            compare(backend.callsOf("launchGame"), [[-1, -1], [1, 3]]);
        }

        function test_buildAndFolderButtons() {
            const buildText = child("buildButton").contentItem;
            compare(buildText.text, Loc.t.common.status.noBuildSelected);
            backend.activeBuildName = "<i>Modded</i>";
            compare([buildText.text, buildText.textFormat], ["<i>Modded</i>", Text.PlainText]);
            mouseClick(child("folderButton"));
            compare(backend.callsOf("openMinecraftFolder"), [[]]);
        }
    }
}
