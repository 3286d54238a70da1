/*
 * Defines the logging category shared by the pairing screens.
 */
#include "features/pairing/presentation/pairing_screens_log.h"

Q_LOGGING_CATEGORY(lcPairingScreens, "velmo.pairing.screens")
