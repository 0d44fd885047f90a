import QtQuick
import QtTest
import Hollowmere
import "doubles"

// The window's background is asked for at the largest size the window has had.
Item {
    MainWindowCase {
        name: "Background"

        function test_askedForAtTheLargestSize() {
            const background = child("background");
            compare(background.sourceSize, Qt.size(1280, 720));
            for (const [width, height, asked] of [[1000, 600, Qt.size(1280, 720)],
                                                  [1440, 700, Qt.size(1440, 720)],
                                                  [1280, 810, Qt.size(1440, 810)]]) {
                window.width = width;
                window.height = height;
                tryCompare(window.contentItem, "height", height);
                compare(background.sourceSize, asked);
                compare([background.width, background.height], [width, height]);
                compare(background.status, Image.Ready);
            }
        }
    }
}
