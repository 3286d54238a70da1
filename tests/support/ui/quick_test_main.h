#pragma once

// The main() of a Qt Quick Test runner over the Velmo module. The set-up object is the test's
// `QuickTestSetup` context property "Setup": it types text Qt Quick Test cannot (keyClick takes
// Latin-1 only), and switches the theme.

#include "quick_test_setup.h"

#include <QtQuickTest/quicktest.h>

#define VELMO_QUICK_TEST_MAIN(name) QUICK_TEST_MAIN_WITH_SETUP(name, velmo::test::QuickTestSetup)
