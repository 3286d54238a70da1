#include "mail_credentials.h"
