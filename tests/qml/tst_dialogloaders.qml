import QtQuick
import QtTest
import Hollowmere
import "doubles"

// Every dialog of the window opens from the window's own control, made by a
// loader that names the dialog's file: the window's own file names none of the
// dialogs, so their types load when they are made, not with the window.
Item {
    MainWindowCase {
        name: "DialogLoaders"

        // The window's loader whose item is made from file.
        function loaderOf(file) {
            const loaders = Array.from(window.contentItem.children).filter(
                        item => item.source !== undefined && item.sourceComponent !== undefined
                        && String(item.source).endsWith("/" + file));
            compare(loaders.length, 1, file);
            return loaders[0];
        }

        function test_opensThroughItsLoader_data() {
            const host = () => window.dialogs();
            return [
                { tag: "builds", file: "BuildsDialog.qml", dialog: () => window.buildsDialog,
                  open: () => mouseClick(child("buildButton")) },
                { tag: "seasonal", file: "SeasonalBuildsDialog.qml",
                  dialog: () => window.seasonalDialog,
                  open: () => mouseClick(child("seasonsButton")) },
                { tag: "settings", file: "DialogHost.qml", dialog: () => host().settings,
                  open: () => mouseClick(child("settingsButton")) },
                { tag: "java picker", file: "DialogHost.qml", dialog: () => host().javaPicker,
                  open: () => host().settings.javaRuntimeWanted("", 17) },
                { tag: "launcher versions", file: "DialogHost.qml", dialog: () => host().versions,
                  open: () => mouseClick(child("launcherVersion")) },
                { tag: "add profile", file: "DialogHost.qml", dialog: () => host().addProfile,
                  open: () => mouseClick(child("addProfileStrip", openProfilePopup())) },
                { tag: "edit profile", file: "DialogHost.qml", dialog: () => host().editProfile,
                  open: () => {
                        backend.profiles = [{ name: "Steve", authType: "offline" }];
                        openProfilePopup();
                        mouseClick(rowIcon(0, "editIcon"));
                    } },
                { tag: "two-factor", file: "DialogHost.qml", dialog: () => host().twoFactor,
                  open: () => backend.twoFactorRequired("Steve") }
            ];
        }

        function test_opensThroughItsLoader(data) {
            data.open();
            const dialog = data.dialog();
            tryCompare(dialog, "opened", true);
            const loader = loaderOf(data.file);
            compare(loader.status, Loader.Ready);
            verify(loader.item === dialog || loader.item === window.dialogs(), data.tag);
            dialog.close();
            tryCompare(dialog, "visible", false);
        }
    }
}
