/*
 * Makes SignUpIn known to the platform's component registry by its type.
 */
#include "account/register_components.h"

#include "account/sign_up_in.h"

namespace tanks {

void RegisterAccountComponents() { platform::RegisterComponent<SignUpIn>(); }

}  // namespace tanks
