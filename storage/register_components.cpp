/*
 * One call registers both storage component types with the platform.
 */
#include "storage/register_components.h"

#include "storage/encryptor.h"
#include "storage/tank_choice.h"

namespace tanks {

void RegisterStorageComponents() {
  platform::RegisterComponent<Encryptor>();
  platform::RegisterComponent<TankChoice>();
}

}  // namespace tanks
