// CreateFaultPostr: a new mail reporter, or null when none can be made.
#include "faultpost/exported_interface.h"
#include "faultpost/smtp_mail.h"

#include <new>

extern "C" CFaultPost* CreateFaultPostr()
{
    return new (std::nothrow) faultpost::SmtpMail();
}
