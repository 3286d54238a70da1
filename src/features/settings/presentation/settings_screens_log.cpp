/*
 * Defines the logging category the settings screens write to.
 */
#include "settings_screens_log.h"

Q_LOGGING_CATEGORY(lcSettingsScreens, "velmo.screens.settings")
