/*
 * Defines the logging category that the account screens write their warnings to.
 */
#include "account_screens_log.h"

Q_LOGGING_CATEGORY(lcAccountScreens, "velmo.screens.accounts")
