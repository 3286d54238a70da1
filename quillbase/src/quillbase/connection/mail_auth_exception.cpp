#include "quillbase/connection/mail_auth_exception.h"
