import QtQuick
import QtQuick.Layouts
import Velmo

// A section's title on the settings pages: medium label style, muted, 24 above and 8 below.
AppText {
    Layout.fillWidth: true
    Layout.topMargin: 24
    Layout.bottomMargin: 8
    leftPadding: 4
    textStyle: SorelTheme.text.labelMedium
    color: SorelTheme.tokens.textMuted
    Accessible.role: Accessible.Heading
}
