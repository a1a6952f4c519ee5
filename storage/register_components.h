// Registers the storage components (Encryptor, TankChoice) for content data.
#pragma once

namespace tanks {

void RegisterStorageComponents();

}  // namespace tanks
