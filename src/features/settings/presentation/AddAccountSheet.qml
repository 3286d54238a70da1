import QtQuick
import QtQuick.Layouts
import Velmo

// "Добавить ящик": one row per provider in the table's order. A row closes the sheet, then pushes
// the add-account page for that provider. Esc, the scrim and a drag down close it.
//   open(), close(); destroyOnClose: set when the sheet was made for one showing
BottomSheet {
    id: sheet
    accessibleName: "Добавить ящик"

    property bool destroyOnClose: false

    function choose(providerId) {
        close()
        AppNavigation.push(AppNavigation.addAccountLocation(providerId))
    }

    onClosed: {
        if (destroyOnClose)
            destroy()
    }

    SheetColumn {
        width: sheet.availableWidth
        height: sheet.availableHeight

        SheetHandle {
            Layout.alignment: Qt.AlignHCenter
        }
        AppText {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            text: "Добавить ящик"
            textStyle: SorelTheme.text.titleLarge
            Accessible.role: Accessible.Heading
        }
        Repeater {
            model: ProviderTexts.providers
            ListRow {
                id: row
                required property var modelData
                Layout.fillWidth: true
                Layout.leftMargin: 8
                Layout.rightMargin: 8
                objectName: "provider-" + modelData.id
                title: modelData.title
                leading: Component {
                    ProviderMark {
                        provider: row.modelData.id
                        size: 36
                    }
                }
                onClicked: sheet.choose(modelData.id)
            }
        }
    }
}
