import QtQuick
import QtTest
import Velmo

// The module loads in a test runner: theme, fonts and icons are there.
TestCase {
    name: "VelmoModule"
    width: 200
    height: 100
    when: windowShown

    Icon { id: icon; name: "inbox" }
    Text { id: label; text: "Ёё 0123"; font: SorelTheme.text.bodyMedium.font }

    function test_theme_and_assets() {
        compare(SorelTheme.fontFamily, "Sorel Manrope")
        compare(label.fontInfo.family, "Sorel Manrope")
        verify(icon.valid)
        compare(String(SorelTheme.colors.surface), "#f6f7fa")
        Setup.setThemeMode(2)
        verify(SorelTheme.dark)
        compare(String(SorelTheme.colors.surface), "#0d1018")
        Setup.setThemeMode(1)
    }
}
