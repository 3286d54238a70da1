#include "quillbase/connection/mail_credentials.h"
