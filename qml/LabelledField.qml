import QtQuick
import QtQuick.Controls.Basic

// A caption over a dark text field, and under it why the field's text was
// refused while that stands; the user sets the width.
Column {
    id: root

    property alias text: field.text
    property alias validator: field.validator
    property string label: ""
    property string placeholder: ""
    // Why the text was refused; empty while nothing is refused.
    property string refusal: ""

    signal editingFinished

    spacing: 3

    Text {
        width: root.width
        text: root.label
        textFormat: Text.PlainText
        color: Theme.caption
        font.pixelSize: 11
        elide: Text.ElideRight
    }

    DarkField {
        id: field

        objectName: "field"
        width: root.width
        height: 32
        placeholderText: root.placeholder
        Accessible.name: root.label
        // A reader coming back to the field hears why it was refused.
        Accessible.description: root.refusal !== "" ? root.refusal : root.placeholder
        onEditingFinished: root.editingFinished()
    }

    Text {
        objectName: "refusal"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        width: root.width
        visible: text !== ""
        // Stands as far below the field as its users' columns space their items.
        topPadding: 9
        text: root.refusal
        textFormat: Text.PlainText
        color: Theme.warning
        font.pixelSize: 11
        wrapMode: Text.Wrap
    }
}
