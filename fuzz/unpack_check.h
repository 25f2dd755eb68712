// Unpacks an archive into a fresh folder of its own and checks what landed: nothing beside the
// destination, and no link that leads out of it. Shared by the zip targets.
#pragma once

#include <string>

namespace fuzz {

// A scratch folder for one fuzz process (in /dev/shm when there is one), made on first use.
const std::string& scratch();

// unzip(archive, <scratch>/out/dest), the checks, then removes <scratch>/out.
void unpackAndCheck(const std::string& archive);

}  // namespace fuzz
