import QtQuick
import QtTest
import Hollowmere
import "doubles"

// Paths and options in the texts that show them wrap between folder names
// only: never right after a path's leading "/", never inside an option such as
// "-Xmx" and never at the hyphen of a name such as "kept-files", in either
// language, whatever width the text has.
Item {
    Component {
        id: sameLayout

        TextEdit {
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            readOnly: true
        }
    }

    Component {
        id: languageBackend

        // A backend of its own switches the catalog's language as a saved setting does.
        LauncherBackend {}
    }

    MainWindowCase {
        id: test

        name: "PathBreaks"

        function useLanguage(code) {
            const backend = languageBackend.createObject(test);
            backend.updateSettings({ language: code });
            backend.destroy();
        }

        function refusedSave(text) {
            const settings = window.dialogs().settings;
            backend.settingsRefusal = text;
            settings.load();
            tryCompare(settings, "opened", true);
            mouseClick(child("acceptButton", settings));
            const label = child("stRefusal", settings);
            settings.close();
            return label;
        }

        // The line of the open removal question that names the kept files.
        function keptFilesLine() {
            backend.builds = [{ name: "Autumn", removal: {
                        keptFiles: "/home/player/.local/share/Hollowmere/builds/3/kept-files" } }];
            window.openBuilds();
            tryCompare(window.buildsDialog, "opened", true);
            window.buildsDialog.askRemove(0);
            const question = findChild(window.buildsDialog, "removeConfirm");
            tryCompare(question, "opened", true);
            const line = Array.from(question.contentItem.children)
                .find(item => String(item.text).includes("kept"));
            question.close();
            return line;
        }

        // A screen reader reads the shown paths without the marks that take no room.
        function test_namesArePlain() {
            window.showToast("/home/player/kept-files", "#555555", 0);
            window.dialogs().settings.resolvedGameDir = "/home/player/kept-files";
            for (const item of [child("toast"), child("stResolved", window.dialogs().settings)])
                verify(item.Accessible.name.includes("/home/player/kept-files"), item.Accessible.name);
        }

        function test_breaks_data() {
            const t = () => Loc.t;
            const fill = (text, ...values) => values.reduce(
                          (filled, value, at) => filled.replace("%" + (at + 1), value), text);
            const rows = [];
            for (const language of ["en", "ru"]) {
                rows.push({ tag: "suggested folder, " + language, language, show: () => refusedSave(
                                fill(t().launch.error.gameDirNotGames, "/home/player/games",
                                     "steam, lutris", "/home/player/games/minecraft")) });
                rows.push({ tag: "memory options, " + language, language, show: () => refusedSave(
                                fill(t().settings.error.minMemoryAboveMax, "4096", "1024")) });
                rows.push({ tag: "kept files, " + language, language, show: keptFilesLine });
            }
            return rows;
        }

        function test_breaks(data) {
            useLanguage(data.language);
            const label = data.show();
            verify(label);
            const layout = sameLayout.createObject(test, { text: label.text, font: label.font });
            const wrong = [];
            for (let width = 100; width <= label.width; width += 3) {
                layout.width = width;
                const lineHeight = layout.contentHeight / layout.lineCount;
                for (let line = 1; line < layout.lineCount; ++line) {
                    const start = layout.positionAt(1, (line + 0.5) * lineHeight);
                    const before = label.text.slice(0, start).replace(/[\u200B\u2060]/g, "");
                    // After a blank, or after a "/" that follows a folder name.
                    if (!/(\s|[^\s\/(«"]\/)$/.test(before))
                        wrong.push(width + ": " + before.slice(-12) + "|");
                }
            }
            layout.destroy();
            useLanguage("en");
            compare(wrong.slice(0, 5), []);
        }
    }
}
