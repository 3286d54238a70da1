#include "mail_auth_exception.h"
