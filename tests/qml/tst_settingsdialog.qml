import QtQuick
import QtTest
import Hollowmere
import "doubles"

// The settings dialog over the window's own backend in the test's data
// directory: what it shows, what Save stores, and the language switch.
Item {
    Component {
        id: storedSettings

        // A backend of its own reads the settings file back.
        LauncherBackend {}
    }

    MainWindowCase {
        id: test

        readonly property var keys: ["gameDir", "javaPath", "javaRuntime", "minMemoryMb",
            "maxMemoryMb", "jvmArgs", "windowWidth", "windowHeight", "fullscreen", "language"]

        function stored() {
            const backend = storedSettings.createObject(test);
            const settings = backend.settings();
            backend.destroy();
            return keys.map(key => settings[key]);
        }

        function dialog() {
            return window.dialogs().settings;
        }

        function field(name) {
            return child(name, dialog());
        }

        // A text as it reads, without the breaks and joiners that only steer its wrapping.
        function read(name) {
            return field(name).text.replace(/[\u200B\u2060]/g, "");
        }

        function openSettings() {
            mouseClick(child("settingsButton"));
            tryCompare(dialog(), "opened", true);
        }

        function save() {
            mouseClick(field("acceptButton"));
            tryCompare(dialog(), "visible", false);
        }

        name: "SettingsDialog"
        withDoubles: false

        function cleanup() {
            dialog().close();
            window.dialogs().javaPicker.close();
            tryCompare(dialog(), "visible", false);
        }

        function test_1_defaults() {
            openSettings();
            compare(["stGameDir", "stJavaPath", "stMinMemory", "stMaxMemory", "stWidth", "stHeight",
                     "stJvmArgs"].map(name => field(name).text), ["", "", "512", "4096", "0", "0", ""]);
            compare([field("stFullscreen").checked, field("stLanguage").currentIndex,
                     field("javaRuntimeText").text, field("clearJava").visible],
                    [false, 0, Loc.t.settings.status.javaRuntimeNone, false]);
            verify(read("stResolved").startsWith("Game folder: /"));
            verify(read("stResolved").endsWith("/.minecraft"));
            verify(field("stJavaList").text !== "");
        }

        // Cancel and Escape store nothing, and the next opening forgets the edits.
        function test_2_closingWithoutSaving() {
            const before = stored();
            for (const close of [() => mouseClick(field("cancelButton")), () => keyClick(Qt.Key_Escape)]) {
                openSettings();
                field("stGameDir").text = "/elsewhere";
                field("stLanguage").currentIndex = 1;
                window.dialogs().javaPicker.runtimeChosen("temurin-21");
                close();
                tryCompare(dialog(), "visible", false);
                compare(stored(), before);
            }
            openSettings();
            compare([field("stGameDir").text, field("stLanguage").currentIndex, dialog().javaRuntimeId],
                    ["", 0, ""]);
        }

        // Save writes all ten keys; an empty number field is 0, and a runtime
        // picked in the picker lands in the dialog, unknown and so "downloading".
        function test_3_saveStoresEverything() {
            openSettings();
            field("stGameDir").text = "  /games/mc ";
            field("stJavaPath").text = " /opt/java/bin/java";
            field("stMinMemory").text = "";
            field("stMaxMemory").text = "2048";
            field("stWidth").text = "854";
            field("stHeight").text = "480";
            // Pasted over two lines: stored, and shown, on one.
            field("stJvmArgs").text = " -XX:+UseG1GC\n-Xss2M\r\n";
            mouseClick(field("stFullscreen"));
            mouseClick(field("javaFieldArea"));
            const picker = window.dialogs().javaPicker;
            tryCompare(picker, "opened", true);
            picker.runtimeChosen("temurin-21");
            picker.close();
            compare(field("javaRuntimeText").text, "temurin-21 — downloading");
            save();
            compare(stored(), ["/games/mc", "/opt/java/bin/java", "temurin-21", 0, 2048,
                               "-XX:+UseG1GC -Xss2M", 854, 480, true, "system"]);
            openSettings();
            compare([field("stMinMemory").text, read("stResolved"), field("stJvmArgs").text],
                    ["0", "Game folder: /games/mc", "-XX:+UseG1GC -Xss2M"]);
            mouseClick(field("clearJava"));
            compare([dialog().javaRuntimeId, field("javaRuntimeText").text],
                    ["", Loc.t.settings.status.javaRuntimeNone]);
        }

        // A Save the backend refuses leaves the form open with what was typed, what it
        // stored shown as stored, and the reason in view, with no toast over the form;
        // one it stores, with a warning or none, closes the form.
        function test_5_refusedSaveStaysOpen_data() {
            return [
                { tag: "forbidden game folder", gameDir: "/", min: "512", language: 1,
                  refused: true, folderStored: false },
                { tag: "folder stored, memory refused", gameDir: "/tmp/hollowmere-elsewhere",
                  min: "4096", language: 1, refused: true, folderStored: true },
                { tag: "folder no game starts from", gameDir: "/tmp/a:b", min: "512", language: 2,
                  refused: false }
            ];
        }

        function test_5_refusedSaveStaysOpen(data) {
            const before = stored();
            window.width = 800;
            window.height = 600;
            tryCompare(window.contentItem, "height", 600);
            openSettings();
            field("stGameDir").text = data.gameDir;
            field("stMinMemory").text = data.min;
            field("stMaxMemory").text = "3072";
            field("stLanguage").currentIndex = data.language;
            mouseClick(field("acceptButton"));
            if (!data.refused) {
                tryCompare(dialog(), "visible", false);
                compare(stored()[0], data.gameDir);
                // Followed to the settings, the warning goes and the form tells it itself.
                verify(child("toast").message.includes("in the settings"));
                openSettings();
                compare([child("toast").message, field("stRefusal").visible], ["", true]);
                verify(!read("stRefusal").includes("in the settings"), read("stRefusal"));
                return;
            }
            wait(50);
            verify(dialog().opened);
            verify(!child("toast").message.includes(read("stRefusal")));
            compare([field("stGameDir").text, field("stMinMemory").text, field("stMaxMemory").text,
                     field("stLanguage").currentIndex], [data.gameDir, data.min, "3072", data.language]);
            verify(field("stRefusal").visible && read("stRefusal") !== "");
            // Told in the settings, it does not send the player to them.
            verify(!read("stRefusal").includes("in the settings"), read("stRefusal"));
            const body = dialog().contentItem;
            const reason = field("stRefusal").mapToItem(body, 0, 0);
            verify(reason.y >= 0 && reason.y + field("stRefusal").height <= body.height,
                   JSON.stringify([reason.y, field("stRefusal").height, body.height]));
            compare(stored()[0], data.folderStored ? data.gameDir : before[0]);
            compare(read("stResolved").endsWith(data.gameDir), data.folderStored);
            // Mended, the Save is taken and the form closes.
            field("stGameDir").text = "";
            field("stMinMemory").text = "512";
            field("stLanguage").currentIndex = 2;
            save();
            compare([stored()[0], stored()[9]], ["", "en"]);
            openSettings();
            verify(!field("stRefusal").visible);
        }

        // Saving another language switches every bound text at once.
        function test_4_languageSwitchesAtOnce() {
            const tip = child("settingsButton").tip;
            compare(tip, "Launch settings");
            openSettings();
            field("stLanguage").currentIndex = 1;
            save();
            compare(child("settingsButton").tip, "Настройки запуска");
            compare(stored()[9], "ru");
            openSettings();
            compare(field("cancelButton").text, "Отмена");
            field("stLanguage").currentIndex = 2;
            save();
            compare(child("settingsButton").tip, tip);
        }
    }
}
